// SHA-256 through CNG (bcrypt.dll), present on every supported Windows.
#include <windows.h>

#include <bcrypt.h>

#include "platform/sha256_system.h"

namespace kestrava::sha256::sys {

struct Digest {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Digest() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

DigestPtr begin() {
  DigestPtr d(new Digest);
  if (BCryptOpenAlgorithmProvider(&d->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(d->alg, &d->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    return nullptr;
  }
  return d;
}

void feed(Digest& d, std::string_view bytes) {
  // BCryptHashData takes a ULONG length: feed very large chunks in pieces.
  while (!bytes.empty()) {
    ULONG n = static_cast<ULONG>(bytes.size() > 0x40000000 ? 0x40000000 : bytes.size());
    BCryptHashData(d.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

Bytes finish(Digest& d) {
  Bytes md{};
  BCryptFinishHash(d.hash, md.data(), static_cast<ULONG>(md.size()), 0);
  return md;
}

void Release::operator()(Digest* d) const {
  delete d;
}

}  // namespace kestrava::sha256::sys
