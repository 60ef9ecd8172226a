#pragma once
// Version texts of engine releases, compared by their first three numbers only.
#include <cstdint>
#include <string_view>

namespace kestrava::resources {

struct Semver {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  bool operator==(const Semver&) const = default;
};

// Never fails: a leading lower-case "v" and any "-pre" / "+build" suffix are dropped, and a part
// that is missing or not plain digits counts as 0 (a part too large for int64 as the largest).
Semver parseSemver(std::string_view text);

// -1 when a is older than b, 0 when both give the same three numbers, +1 when a is newer.
int semverCompare(std::string_view a, std::string_view b);

}  // namespace kestrava::resources
