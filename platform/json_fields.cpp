#include "platform/json_fields.h"

#include <limits>

namespace kestrava::json {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<> take(const Json& v, std::string& out) {
  if (!v.is_string()) return fail("cannot decode " + std::string(v.type_name()) + " into string");
  out = v.get<std::string>();
  return {};
}

Result<> take(const Json& v, bool& out) {
  if (!v.is_boolean()) return fail("cannot decode " + std::string(v.type_name()) + " into bool");
  out = v.get<bool>();
  return {};
}

Result<> take(const Json& v, int64_t& out) {
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
    return fail("number out of range");
  }
  if (!v.is_number_integer()) {
    return fail("cannot decode " + std::string(v.type_name()) + " into integer");
  }
  out = v.get<int64_t>();
  return {};
}

Result<> take(const Json& v, double& out) {
  if (!v.is_number()) return fail("cannot decode " + std::string(v.type_name()) + " into number");
  out = v.get<double>();
  return {};
}

Result<> take(const Json& v, int& out) {
  int64_t wide = 0;
  if (auto r = take(v, wide); !r) return r;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return fail("number out of range");
  }
  out = static_cast<int>(wide);
  return {};
}

}  // namespace kestrava::json
