#pragma once
// Describes bound methods' argument and result types, and every record they reach, from the C++
// types themselves and each record's one field list. The page's method wrappers and record
// types are generated from this description (frontend/scripts/generate-api.mjs).
//
// A type is described as JSON: "string", "number", "boolean", "null" or "unknown";
// {"list": T}; {"optional": T} for a value that may be null; {"record": "Name"}. A record is
// the list of its fields: {"name", "type", "omitted"} where `omitted` says that the encoding may
// leave the key out (kOmitFalse, kOmitEmpty), and a kNullEmpty list's type is optional.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"
#include "platform/type_name.h"

namespace kestrava::app {

// The records met while describing types, by name.
using RecordSchemas = std::map<std::string, Json>;

template <class T>
Json describeType(RecordSchemas& records);

namespace detail {

template <class R, class M>
Json describeField(const json::Member<R, M>& m, RecordSchemas& records) {
  Json type = describeType<M>(records);
  if ((m.flags & json::kNullEmpty) != 0) type = Json{{"optional", type}};
  const bool omitted = (m.flags & (json::kOmitFalse | json::kOmitEmpty)) != 0;
  return Json{{"name", std::string(m.key)}, {"type", type}, {"omitted", omitted}};
}

template <json::Record T>
Json describeRecord(RecordSchemas& records) {
  const std::string name(typeName<T>());
  if (records.count(name) == 0) {
    records[name] = Json::array();  // taken before the fields: a record may reach itself
    Json fields = Json::array();
    std::apply([&](const auto&... f) { (fields.push_back(describeField(f, records)), ...); },
               json::fieldsOf<T>());
    records[name] = fields;
  }
  return Json{{"record", name}};
}

template <class T>
struct Describe {
  static Json of(RecordSchemas& records) {
    if constexpr (std::is_void_v<T>) {
      return "null";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return "number";
    } else if constexpr (std::is_same_v<T, Json>) {
      return "unknown";
    } else {
      static_assert(json::Record<T>, "a bound method's types are plain values, lists or records");
      return describeRecord<T>(records);
    }
  }
};
template <class T>
struct Describe<std::vector<T>> {
  static Json of(RecordSchemas& records) { return Json{{"list", describeType<T>(records)}}; }
};
template <class T>
struct Describe<std::optional<T>> {
  static Json of(RecordSchemas& records) { return Json{{"optional", describeType<T>(records)}}; }
};
// A method that may fail answers its value or a failed call: the value's type is the result.
template <class T>
struct Describe<Result<T>> {
  static Json of(RecordSchemas& records) { return describeType<T>(records); }
};

}  // namespace detail

template <class T>
Json describeType(RecordSchemas& records) {
  return detail::Describe<std::decay_t<T>>::of(records);
}

}  // namespace kestrava::app
