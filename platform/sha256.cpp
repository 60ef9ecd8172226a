#include "platform/sha256.h"

#include "platform/sha256_system.h"

namespace kestrava::sha256 {

struct Hasher::State {
  sys::DigestPtr digest;
};

Result<Hasher> Hasher::create() {
  sys::DigestPtr digest = sys::begin();
  if (!digest) return fail("cannot start SHA-256");
  return Hasher(std::make_unique<State>(State{std::move(digest)}));
}

Hasher::Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  sys::feed(*state_->digest, bytes);
}

std::string Hasher::finishHex() {
  sys::Bytes md = sys::finish(*state_->digest);
  return toHex(md.data(), md.size());
}

std::string toHex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace kestrava::sha256
