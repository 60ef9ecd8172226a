// SHA-256 through CNG (bcrypt.dll), present on every supported Windows.
#include <windows.h>

#include <bcrypt.h>

#include "platform/sha256.h"

namespace kestrava::sha256 {

struct Hasher::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Result<Hasher> Hasher::create() {
  auto state = std::make_unique<State>();
  if (BCryptOpenAlgorithmProvider(&state->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(state->alg, &state->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    return fail("cannot start SHA-256");
  }
  return Hasher(std::move(state));
}

Hasher::Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  // BCryptHashData takes a ULONG length: feed very large chunks in pieces.
  while (!bytes.empty()) {
    ULONG n = static_cast<ULONG>(bytes.size() > 0x40000000 ? 0x40000000 : bytes.size());
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

std::string Hasher::finishHex() {
  unsigned char md[32];
  BCryptFinishHash(state_->hash, md, sizeof md, 0);
  return toHex(md, sizeof md);
}

}  // namespace kestrava::sha256
