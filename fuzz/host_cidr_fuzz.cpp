// Host names, addresses and CIDR lists typed into the gateway settings.
#include <cstdint>
#include <cstdlib>

#include "local/addresses.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text{reinterpret_cast<const char*>(data), size};
  (void)local::parseIP(text);
  if (local::validateHost(text)) {
    (void)local::joinHostPort(text, 8443);
    (void)local::isLoopbackHost(text);
    (void)local::isUnspecifiedHost(text);
  }
  std::string normal = local::normalizeCIDRList(text);
  // A list that passed the check passes it again, unchanged.
  if (auto ok = local::validateCIDRList(text)) {
    auto again = local::validateCIDRList(*ok);
    if (!again || *again != *ok) std::abort();
  }
  if (local::normalizeCIDRList(normal) != normal) std::abort();
  return 0;
}
