// SHA-256 through OpenSSL, like the rest of our cryptography on Linux.
#include <openssl/evp.h>

#include "platform/sha256_system.h"

namespace kestrava::sha256::sys {

struct Digest {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Digest() { EVP_MD_CTX_free(ctx); }
};

DigestPtr begin() {
  DigestPtr d(new Digest);
  if (d->ctx == nullptr || EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr) != 1) {
    return nullptr;
  }
  return d;
}

void feed(Digest& d, std::string_view bytes) {
  EVP_DigestUpdate(d.ctx, bytes.data(), bytes.size());
}

Bytes finish(Digest& d) {
  Bytes md{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(d.ctx, md.data(), &n);
  return md;
}

void Release::operator()(Digest* d) const {
  delete d;
}

}  // namespace kestrava::sha256::sys
