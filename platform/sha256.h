#pragma once
// Incremental SHA-256 over a stream of chunks (package digests). Linux uses OpenSSL; Windows
// uses the system's CNG provider, so the Windows build needs no OpenSSL.
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrava::sha256 {

class Hasher {
 public:
  // Fails only when the system cannot provide SHA-256.
  static Result<Hasher> create();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  void update(std::string_view bytes);
  // The digest as 64 lower-case hex digits; the hasher is spent afterwards.
  std::string finishHex();

  struct State;

 private:
  explicit Hasher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

std::string toHex(const unsigned char* bytes, size_t n);

}  // namespace kestrava::sha256
