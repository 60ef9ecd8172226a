#pragma once
// Decoding of records from JSON objects the way the page and the product's files expect:
// keys match without regard to ASCII case, unknown keys are ignored, null leaves a field as it
// is, and a value of the wrong type is an error.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace kestrava::json {

bool equalFold(std::string_view a, std::string_view b);

Result<> take(const Json& v, std::string& out);
Result<> take(const Json& v, bool& out);
Result<> take(const Json& v, int& out);
Result<> take(const Json& v, int64_t& out);

template <class T>
struct Field {
  std::string_view key;
  std::function<Result<>(T&, const Json&)> set;
};

template <class T, class M>
Field<T> field(std::string_view key, M T::*member) {
  return {key, [member](T& rec, const Json& v) { return take(v, rec.*member); }};
}

// Fills `rec` from the object `j` through the field table. A value of the wrong type is skipped
// and the other keys are still taken; the first such error is returned, so that callers that
// must reject the whole record can, and lenient ones can keep what was decoded.
template <class T>
Result<> decodeObject(const Json& j, T& rec, const std::vector<Field<T>>& fields) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("cannot decode " + std::string(j.type_name()) + " into object");
  Result<> first;
  for (const auto& [key, value] : j.items()) {
    for (const auto& f : fields) {
      if (!equalFold(key, f.key)) continue;
      if (value.is_null()) break;
      if (auto r = f.set(rec, value); !r && first) first = fail("field " + key + ": " + r.error());
      break;
    }
  }
  return first;
}

}  // namespace kestrava::json
