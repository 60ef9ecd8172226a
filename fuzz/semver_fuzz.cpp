// Version texts from the manifest and from the engine's /api/version. Input: two texts split at
// the first line feed.
#include <cstdint>
#include <cstdlib>

#include "resources/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all{reinterpret_cast<const char*>(data), size};
  auto cut = all.find('\n');
  std::string_view a = all.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? all : all.substr(cut + 1);
  (void)kestrava::resources::parseSemver(a);
  // An order: nothing is newer than itself, and swapping the sides swaps the answer.
  if (kestrava::resources::semverCompare(a, a) != 0) std::abort();
  int ab = kestrava::resources::semverCompare(a, b);
  int ba = kestrava::resources::semverCompare(b, a);
  if ((ab > 0) != (ba < 0) || (ab == 0) != (ba == 0)) std::abort();
  return 0;
}
