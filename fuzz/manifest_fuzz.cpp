// The release manifest, as the distribution service (or whoever answers in its place) sends it.
#include <cstdint>

#include "resources/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body{reinterpret_cast<const char*>(data), size};
  (void)kestrava::resources::decodeManifest(body);
  (void)kestrava::resources::decodeFullManifest(body);
  return 0;
}
