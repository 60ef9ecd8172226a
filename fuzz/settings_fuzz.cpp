// manager-settings.json as the user (or anything else) left it on disk.
#include <cstdint>
#include <cstdlib>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = kestrava::app::parseSettings({reinterpret_cast<const char*>(data), size});
  // What we write must read back as the same settings.
  std::string saved = kestrava::app::encodeSettings(s);
  if (kestrava::app::encodeSettings(kestrava::app::parseSettings(saved)) != saved) std::abort();
  return 0;
}
