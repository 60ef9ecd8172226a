#pragma once
// This PC's own SSH key, made once per user: an ed25519 key whose private part is stored only
// protected like saved passwords (platform/secret.h) and is decrypted in memory when needed.
#include <memory>
#include <string>

#include "platform/json_fields.h"
#include "platform/result.h"
#include "ssh/key_auth.h"

namespace kestrava::ssh {

struct ownKeyStore {
  std::string publicKey;      // "ssh-ed25519 AAAA… kestrava-manager"
  std::string encPrivateKey;  // Base64 of the protected OpenSSH private key text
};
inline constexpr auto jsonFields(const ownKeyStore*) {
  using R = ownKeyStore;
  return json::fields(json::field("publicKey", &R::publicKey),
                      json::field("encPrivateKey", &R::encPrivateKey));
}

struct OwnKey {
  std::shared_ptr<const LoginKey> key;
  std::string publicLine;
};

// Where the key is kept; saved logins name this path as their key file.
std::string ownKeyFile();
// The key, made and saved first when there is none yet.
Result<OwnKey> ensureOwnKey();
// The saved key; an error when there is none or it cannot be decrypted.
Result<OwnKey> loadOwnKey();

}  // namespace kestrava::ssh
