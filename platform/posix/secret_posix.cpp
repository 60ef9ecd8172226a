// AES-256-GCM with a random 256-bit key per user. Blob: version byte 1, 12-byte nonce,
// ciphertext, 16-byte tag. The key file sits in the user's config folder, beside but outside
// the Kestrava folder, so copying the Kestrava folder does not carry the key along.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <memory>

#include "platform/files.h"
#include "platform/layout.h"
#include "platform/secret.h"

namespace kestrava::secret {

namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr char kVersion = 1;

std::string configHome() {
  if (auto x = layout::env("XDG_CONFIG_HOME"); !x.empty()) return x;
  if (auto home = layout::env("HOME"); !home.empty()) return files::joinPath(home, ".config");
  return ".";
}

Result<std::string> readKey() {
  auto key = files::readFile(keyFile());
  if (!key) return fail("no protection key on this machine for this user");
  if (key->size() != kKeyLen) return fail("the protection key file is damaged");
  return key;
}

// Creates the key once; when two callers race, both end up with the one that was linked first.
Result<std::string> loadOrCreateKey() {
  if (auto key = readKey(); key) return key;
  std::string path = keyFile();
  if (auto r = files::makeDirs(files::dirName(path), 0755); !r) return fail(r.error());
  std::string key(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyLen) != 1) {
    return fail("no random bytes for a protection key");
  }
  std::string tmp = path + ".new." + std::to_string(::getpid());
  if (auto r = files::writeFileAtomic(tmp, key, 0600); !r) return fail(r.error());
  ::link(tmp.c_str(), path.c_str());
  ::unlink(tmp.c_str());
  return readKey();
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string keyFile() {
  return files::joinPath(configHome(), "kestrava-manager-secret.key");
}

Result<std::string> protectSecret(const std::string& plain) {
  auto key = loadOrCreateKey();
  if (!key) return fail("protect: " + key.error());
  std::string blob(1 + kNonceLen + plain.size() + kTagLen, '\0');
  blob[0] = kVersion;
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + 1);
  if (RAND_bytes(nonce, kNonceLen) != 1) return fail("protect: no random bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(blob.data() + 1 + kNonceLen);
  bool ok =
      ctx &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out + plain.size()) == 1;
  if (!ok) return fail("protect: encryption failed");
  return blob;
}

Result<std::string> unprotectSecret(const std::string& blob) {
  if (blob.size() < 1 + kNonceLen + kTagLen || blob[0] != kVersion) {
    return fail("unprotect: the protected data is damaged");
  }
  auto key = readKey();
  if (!key) return fail("unprotect: " + key.error());
  size_t cipherLen = blob.size() - 1 - kNonceLen - kTagLen;
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);
  const auto* cipher = nonce + kNonceLen;
  std::string tag = blob.substr(blob.size() - kTagLen);
  std::string plain(cipherLen, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipherLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) {
    return fail("unprotect: the data is damaged or was protected for another user or machine");
  }
  return plain;
}

}  // namespace kestrava::secret
