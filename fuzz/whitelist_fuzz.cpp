// The engine's whitelist listing as the server printed it (ids, addresses, notes from anyone who
// could write to the engine's list).
#include <cstdint>
#include <cstdlib>

#include "remote/whitelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = kestrava::remote::parseWhitelist({reinterpret_cast<const char*>(data), size});
  for (const auto& e : entries) {
    // An entry never carries a line or a field of the next one.
    for (const std::string* f : {&e.id, &e.cidr, &e.note}) {
      if (f->find('\n') != std::string::npos) std::abort();
    }
  }
  return 0;
}
