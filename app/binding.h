#pragma once
// Turns a member function of App into a bound method: arguments are decoded from a JSON array
// and the result encoded to JSON, both derived from the C++ signature. A method whose result
// is a Result<> reports its error as a failed call carrying the error text.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace kestrava::app {

class App;

struct BoundMethod {
  std::string_view name;
  size_t arity;
  std::function<Result<Json>(App&, const Json& args)> invoke;
};

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// Declared first so that a list decodes its items with it (lists of plain values included).
template <class T>
Result<> decodeValue(const Json& v, T& out);

template <class T>
Result<> decodeValue(const Json& v, std::vector<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return fail("cannot decode " + std::string(v.type_name()) + " into list");
  out.clear();
  for (const auto& item : v) {
    T value{};
    if (auto r = decodeValue(item, value); !r) return r;
    out.push_back(std::move(value));
  }
  return {};
}

// Records provide `Result<> take(const Json&, Record&)` in their own namespace.
template <class T>
Result<> decodeValue(const Json& v, T& out) {
  using json::take;
  if (v.is_null()) return {};
  return take(v, out);
}

template <class R>
Result<Json> encodeResult(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (IsResult<T>::value) {
    if (!r) return fail(r.error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Json(nullptr);
    } else {
      return Json(*r);
    }
  } else {
    return Json(std::forward<R>(r));
  }
}

template <class Ret, class... Args, size_t... I>
Result<Json> invoke(App& app, Ret (App::*method)(Args...), const Json& args,
                    std::index_sequence<I...>) {
  std::tuple<std::decay_t<Args>...> values{};
  Result<> decoded;
  [[maybe_unused]] auto decodeOne = [&](auto index, auto& slot) {
    if (!decoded) return;
    if (auto r = decodeValue(args[index.value], slot); !r) {
      decoded = fail("argument " + std::to_string(index.value + 1) + ": " + r.error());
    }
  };
  (decodeOne(std::integral_constant<size_t, I>{}, std::get<I>(values)), ...);
  if (!decoded) return fail(decoded.error());
  if constexpr (std::is_void_v<Ret>) {
    (app.*method)(std::move(std::get<I>(values))...);
    return Json(nullptr);
  } else {
    return encodeResult((app.*method)(std::move(std::get<I>(values))...));
  }
}

}  // namespace detail

template <class Ret, class... Args>
BoundMethod bindMethod(std::string_view name, Ret (App::*method)(Args...)) {
  constexpr size_t arity = sizeof...(Args);
  return {name, arity, [method, name](App& app, const Json& args) -> Result<Json> {
            if (!args.is_array() || args.size() != arity) {
              return fail(std::string(name) + " takes " + std::to_string(arity) +
                          " argument(s), got " + std::to_string(args.is_array() ? args.size() : 0));
            }
            return detail::invoke(app, method, args, std::index_sequence_for<Args...>{});
          }};
}

// The table of every bound method, in name order.
const std::vector<BoundMethod>& boundMethods();

// Runs one call from the page; an unknown name or bad arguments fail the call.
Result<Json> callBound(App& app, std::string_view name, const Json& args);

}  // namespace kestrava::app
