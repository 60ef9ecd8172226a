#include <openssl/evp.h>

#include "platform/sha256.h"

namespace kestrava::sha256 {

struct Hasher::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Result<Hasher> Hasher::create() {
  auto state = std::make_unique<State>();
  if (state->ctx == nullptr || EVP_DigestInit_ex(state->ctx, EVP_sha256(), nullptr) != 1) {
    return fail("cannot start SHA-256");
  }
  return Hasher(std::move(state));
}

Hasher::Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Hasher::finishHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &n);
  return toHex(md, n);
}

}  // namespace kestrava::sha256
