#pragma once
// Turns a member function of App, or a free function of a module that takes part of the App's
// state, into a bound method: arguments are decoded from a JSON array and the result encoded to
// JSON, both derived from the C++ signature. A method whose result is a Result<> reports its
// error as a failed call carrying the error text. The table names each argument; with the
// signature's types that describes the method for the page's generated wrappers (app/schema.h).
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/schema.h"
#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace kestrava::app {

class App;

// The part of the App that a bound free function takes by reference (bindings.cpp provides one
// for each kind of state a bound function takes).
template <class State>
State& appState(App& app);

template <>
inline App& appState<App>(App& app) {
  return app;
}

struct BoundMethod {
  std::string_view name;
  size_t arity;
  // Trailing parameters that are std::optional may be left out of a call.
  size_t minArity;
  std::function<Result<Json>(App&, const Json& args)> invoke;
  // {"name", "args": [{"name", "type"}...], "result": type}; the records met go to `records`.
  std::function<Json(RecordSchemas& records)> describe;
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

// A parameter that is a non-const reference is the App's state, handed in as a Tauri command
// gets its State; every other parameter is decoded from the call's arguments, in order.
template <class P>
inline constexpr bool kIsState =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class P>
using Slot = std::conditional_t<kIsState<P>, std::remove_reference_t<P>*, std::decay_t<P>>;

template <class... P>
inline constexpr size_t kArity = (size_t{0} + ... + (kIsState<P> ? 0 : 1));

template <class T>
struct IsOptionalParam : std::false_type {};
template <class T>
struct IsOptionalParam<std::optional<T>> : std::true_type {};

// How many of the decoded parameters, counted from the end, are optional.
template <class... P>
constexpr size_t optionalTail() {
  constexpr std::array<bool, sizeof...(P) + 1> optional{IsOptionalParam<std::decay_t<P>>::value...,
                                                        false};
  constexpr std::array<bool, sizeof...(P) + 1> state{kIsState<P>..., false};
  size_t n = 0;
  for (size_t i = sizeof...(P); i-- > 0;) {
    if (state[i]) continue;
    if (!optional[i]) break;
    ++n;
  }
  return n;
}

// The position in the argument array of each parameter (state parameters take none).
template <class... P>
constexpr std::array<size_t, sizeof...(P)> argumentPositions() {
  std::array<size_t, sizeof...(P)> out{};
  size_t next = 0;
  size_t i = 0;
  ((out[i++] = kIsState<P> ? 0 : next++), ...);
  return out;
}

template <class P>
decltype(auto) pass(Slot<P>& slot) {
  if constexpr (kIsState<P>) {
    return static_cast<P>(*slot);
  } else {
    return std::move(slot);
  }
}

template <class... P, class Fn, size_t... I>
Result<Json> invoke(App& app, const Fn& fn, const Json& args, std::index_sequence<I...>) {
  using Params = std::tuple<P...>;
  constexpr auto position = argumentPositions<P...>();
  std::tuple<Slot<P>...> slots{};
  Result<> decoded;
  [[maybe_unused]] auto fill = [&](auto index, auto& slot) {
    constexpr size_t i = decltype(index)::value;
    using Param = std::tuple_element_t<i, Params>;
    if constexpr (kIsState<Param>) {
      slot = &appState<std::remove_reference_t<Param>>(app);
    } else if (decoded && position[i] < args.size()) {
      if (auto r = decodeValue(args[position[i]], slot); !r) {
        decoded = fail("argument " + std::to_string(position[i] + 1) + ": " + r.error());
      }
    }
  };
  (fill(std::integral_constant<size_t, I>{}, std::get<I>(slots)), ...);
  if (!decoded) return fail(decoded.error());
  using Ret = std::invoke_result_t<const Fn&, P...>;
  if constexpr (std::is_void_v<Ret>) {
    std::invoke(fn, pass<P>(std::get<I>(slots))...);
    return Json(nullptr);
  } else {
    return encodeResult(std::invoke(fn, pass<P>(std::get<I>(slots))...));
  }
}

// The arguments' types in order (state parameters left out), paired with the table's names.
template <class... P>
Json describeArgs(const std::array<std::string_view, kArity<P...>>& names, RecordSchemas& records) {
  Json out = Json::array();
  size_t next = 0;
  auto one = [&](auto tag) {
    using Param = typename decltype(tag)::type;
    if constexpr (!kIsState<Param>) {
      out.push_back(Json{{"name", std::string(names[next++])},
                         {"type", describeType<std::decay_t<Param>>(records)}});
    }
  };
  (one(std::type_identity<P>{}), ...);
  return out;
}

inline std::string arityText(size_t least, size_t most) {
  if (least == most) return std::to_string(most);
  return std::to_string(least) + " to " + std::to_string(most);
}

template <class... P, class Fn>
BoundMethod bind(std::string_view name, Fn fn,
                 const std::array<std::string_view, kArity<P...>>& argNames) {
  constexpr size_t arity = kArity<P...>;
  constexpr size_t least = arity - optionalTail<P...>();
  using Ret = std::invoke_result_t<const Fn&, P...>;
  auto call = [fn, name](App& app, const Json& args) -> Result<Json> {
    size_t given = args.is_array() ? args.size() : 0;
    if (!args.is_array() || given < least || given > arity) {
      return fail(std::string(name) + " takes " + arityText(least, arity) + " argument(s), got " +
                  std::to_string(given));
    }
    return invoke<P...>(app, fn, args, std::index_sequence_for<P...>{});
  };
  auto describe = [name, argNames](RecordSchemas& records) {
    return Json{{"name", std::string(name)},
                {"args", describeArgs<P...>(argNames, records)},
                {"result", describeType<Ret>(records)}};
  };
  return {name, arity, least, call, describe};
}

}  // namespace detail

// A method of App, with the names of its arguments (one name per argument, checked here).
template <class Ret, class... Args, class... Names>
BoundMethod bindMethod(std::string_view name, Ret (App::*method)(Args...), Names... argNames) {
  static_assert(sizeof...(Names) == detail::kArity<Args...>, "name every argument, in order");
  return detail::bind<App&, Args...>(name, method, {std::string_view(argNames)...});
}

// A free function of a module; its state parameters (see detail::kIsState) come from the App
// and take no name.
template <class Ret, class... Params, class... Names>
BoundMethod bindMethod(std::string_view name, Ret (*fn)(Params...), Names... argNames) {
  static_assert(sizeof...(Names) == detail::kArity<Params...>, "name every argument, in order");
  return detail::bind<Params...>(name, fn, {std::string_view(argNames)...});
}

// The table of every bound method, in name order.
const std::vector<BoundMethod>& boundMethods();

// Runs one call from the page; an unknown name or bad arguments fail the call.
Result<Json> callBound(App& app, std::string_view name, const Json& args);

// Every bound method with its arguments and result, and every record they reach:
// {"methods": [...], "records": {"Name": [fields]...}}. The bridge answers it as "$schema".
Json bridgeSchema();

}  // namespace kestrava::app
