#pragma once
// Records as JSON, each record's keys declared once. A record lists its fields in key order in
// one function found by argument-dependent lookup, in the record's own namespace:
//
//   inline constexpr auto jsonFields(const PortStatus*) {
//     return json::fields(json::field("port", &PortStatus::port),
//                         json::field("name", &PortStatus::name),
//                         json::field("listening", &PortStatus::listening));
//   }
//
// That list then encodes the record (`Json(record)`, keys in that order) and decodes it
// (`json::take`, also used for bound-method arguments): keys match without regard to ASCII
// case, unknown keys are ignored, null leaves a field as it is, and a value of the wrong type is
// an error (the other keys are still taken, so lenient readers keep them). Per-field flags:
// kOmitFalse leaves a false bool out, kOmitEmpty an empty text or absent optional, kNullEmpty
// writes an empty list as null. Lists, optionals and nested records follow the same rules.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace kestrava::json {

bool equalFold(std::string_view a, std::string_view b);

Result<> take(const Json& v, std::string& out);
Result<> take(const Json& v, bool& out);
Result<> take(const Json& v, int& out);
Result<> take(const Json& v, int64_t& out);
Result<> take(const Json& v, double& out);

enum FieldFlags : unsigned {
  kPlain = 0,
  kOmitFalse = 1,  // a false bool is left out of the encoding
  kNullEmpty = 2,  // an empty list is encoded as null
  kOmitEmpty = 4,  // an empty text or an absent optional value is left out of the encoding
};

// A decode-only table entry, for a file whose keys are not a record's own (see decodeObject).
template <class T>
struct Field {
  std::string_view key;
  std::function<Result<>(T&, const Json&)> set;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One member of a record under its key.
template <class R, class M>
struct Member {
  std::string_view key;
  M R::*member;
  unsigned flags = kPlain;

  void encode(Json& j, const R& rec) const;
  Result<> decode(const Json& v, R& rec) const;
  // Lets a field of a record stand in a decode-only table.
  operator Field<R>() const {  // NOLINT(google-explicit-constructor)
    return {key, [m = *this](R& rec, const Json& v) { return m.decode(v, rec); }};
  }
};

template <class R, class M>
constexpr Member<R, M> field(std::string_view key, M R::*member, unsigned flags = kPlain) {
  return {key, member, flags};
}

template <class... M>
constexpr std::tuple<M...> fields(M... members) {
  return {members...};
}

// A type with a field list of its own.
template <class T>
concept Record = requires(const T* p) {
  jsonFields(p);
};

template <Record T>
constexpr auto fieldsOf() {
  return jsonFields(static_cast<const T*>(nullptr));
}

template <class T>
Result<> take(const Json& v, std::vector<T>& out);
template <class T>
Result<> take(const Json& v, std::optional<T>& out);
template <Record T>
Result<> take(const Json& v, T& rec);

// Fills `rec` from the object `j`. A value of the wrong type is skipped and the other keys are
// still taken; the first such error is returned, so that callers that must reject the whole
// record can, and lenient ones can keep what was decoded.
template <class T>
Result<> decodeObject(const Json& j, T& rec, const std::vector<Field<T>>& table) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("cannot decode " + std::string(j.type_name()) + " into object");
  Result<> first;
  for (const auto& [key, value] : j.items()) {
    for (const auto& f : table) {
      if (!equalFold(key, f.key)) continue;
      if (value.is_null()) break;
      if (auto r = f.set(rec, value); !r && first) first = fail("field " + key + ": " + r.error());
      break;
    }
  }
  return first;
}

// The same through a record's own field list.
template <Record T>
Result<> take(const Json& j, T& rec) {
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("cannot decode " + std::string(j.type_name()) + " into object");
  constexpr auto list = fieldsOf<T>();
  Result<> first;
  for (const auto& item : j.items()) {
    // Plain names, not a structured binding: clang 14 (clang-tidy, the fuzzing build) cannot
    // capture those in the lambda below.
    const std::string& key = item.key();
    const Json& value = item.value();
    if (value.is_null()) continue;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& m) {
            if (!equalFold(key, m.key)) return false;
            if (auto r = m.decode(value, rec); !r && first) {
              first = fail("field " + key + ": " + r.error());
            }
            return true;
          };
          (one(f) || ...);
        },
        list);
  }
  return first;
}

template <class T>
Result<> take(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return fail("cannot decode " + std::string(v.type_name()) + " into list");
  std::vector<T> items;
  for (const auto& item : v) {
    T value{};
    if (auto r = take(item, value); !r) return r;
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

// A record with some wrongly typed keys is kept with what was decoded; a value of the wrong
// type altogether leaves the optional as it was.
template <class T>
Result<> take(const Json& v, std::optional<T>& out) {
  T value{};
  auto r = take(v, value);
  if (r || v.is_object()) out = std::move(value);
  return r;
}

template <Record T>
Json encode(const T& rec) {
  Json j = Json::object();
  std::apply([&](const auto&... f) { (f.encode(j, rec), ...); }, fieldsOf<T>());
  return j;
}

template <class R, class M>
void Member<R, M>::encode(Json& j, const R& rec) const {
  const M& value = rec.*member;
  const std::string name(key);
  if constexpr (IsOptional<M>::value) {
    if (value) {
      j[name] = *value;
    } else if ((flags & kOmitEmpty) == 0) {
      j[name] = nullptr;
    }
  } else if constexpr (IsList<M>::value) {
    if ((flags & kNullEmpty) != 0 && value.empty()) {
      j[name] = nullptr;
    } else {
      j[name] = value;
    }
  } else if constexpr (std::is_same_v<M, bool>) {
    if ((flags & kOmitFalse) == 0 || value) j[name] = value;
  } else if constexpr (std::is_same_v<M, std::string>) {
    if ((flags & kOmitEmpty) == 0 || !value.empty()) j[name] = value;
  } else {
    j[name] = value;
  }
}

template <class R, class M>
Result<> Member<R, M>::decode(const Json& v, R& rec) const {
  using json::take;
  return take(v, rec.*member);
}

}  // namespace kestrava::json

// Every record converts to JSON through its field list.
namespace nlohmann {
template <kestrava::json::Record T>
struct adl_serializer<T, void> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const T& rec) {
    j = kestrava::json::encode(rec);
  }
};
}  // namespace nlohmann
