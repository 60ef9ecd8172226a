#pragma once
// The unqualified name of a type as the compiler spells it ("SSHResult" for
// kestrava::ssh::SSHResult), read at compile time from the function signature that both GCC and
// Clang put in __PRETTY_FUNCTION__. Records take their name on the wire from it, so a record is
// named once: by its C++ declaration.
#include <string_view>

namespace kestrava {

namespace detail {
template <class T>
constexpr std::string_view prettySignature() {
  return __PRETTY_FUNCTION__;
}
}  // namespace detail

template <class T>
constexpr std::string_view typeName() {
  // GCC: "... [with T = kestrava::ssh::SSHResult; std::string_view = ...]"; Clang: "[T = ...]".
  std::string_view s = detail::prettySignature<T>();
  const size_t start = s.find("T = ") + 4;
  size_t end = s.find_first_of(";]", start);
  std::string_view full = s.substr(start, end - start);
  const size_t lastColon = full.rfind("::");
  return lastColon == std::string_view::npos ? full : full.substr(lastColon + 2);
}

}  // namespace kestrava
