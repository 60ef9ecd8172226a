#include "resources/semver.h"

#include <limits>
#include <string>

#include "platform/text.h"

namespace kestrava::resources {
namespace {

int64_t partValue(std::string_view raw) {
  std::string part = text::trimSpace(std::string(raw));
  if (part.empty()) return 0;
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    // Keep scanning after saturating: a later non-digit still makes the whole part 0.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

}  // namespace

Semver parseSemver(std::string_view text) {
  std::string s = text::trimSpace(std::string(text));
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  if (auto cut = s.find_first_of("-+"); cut != std::string::npos) s.resize(cut);

  std::string_view rest = s;
  int64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? rest.find('.') : std::string_view::npos;
    parts[i] = partValue(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

int semverCompare(std::string_view a, std::string_view b) {
  Semver x = parseSemver(a);
  Semver y = parseSemver(b);
  for (auto [l, r] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}}) {
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

}  // namespace kestrava::resources
