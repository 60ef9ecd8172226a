#pragma once
// Failures travel as values: a function that can fail returns Result<T>, whose error is the
// text that ends up in a user-facing message after a Vietnamese prefix.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace kestrava {

template <class T = void>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace kestrava
