// known_hosts.json: the trust store read before every connection.
#include <cstdint>

#include "ssh/known_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kestrava::ssh::parseKnownHosts({reinterpret_cast<const char*>(data), size});
  return 0;
}
