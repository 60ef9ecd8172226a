#pragma once
// Failures travel as values: a function that can fail returns Result<T>, whose error is the
// text that ends up in a user-facing message after a Vietnamese prefix.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace kestrava {

// A failure that nobody looks at is a failure reported as success, so the compiler flags every
// call whose Result is dropped; write (void) where ignoring it is really meant, and say why.
template <class T = void>
class [[nodiscard]] Result : public tl::expected<T, std::string> {
  using Base = tl::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}        // NOLINT(google-explicit-constructor)
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT(google-explicit-constructor)
};

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace kestrava
