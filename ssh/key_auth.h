#pragma once
// Private keys for logging in: read from a file the user chose (ed25519, ECDSA or RSA, in the
// OpenSSH or the PEM format, with or without a passphrase) or from text held in memory. Every
// way a key file can be wrong gets its own message, in the user's words.
#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "platform/result.h"

namespace kestrava::ssh {

// A private key in memory, ready for a login. Freed with its last holder.
struct LoginKey {
  ssh_key key = nullptr;
  LoginKey() = default;
  explicit LoginKey(ssh_key k) : key(k) {}
  ~LoginKey() { ssh_key_free(key); }
  LoginKey(const LoginKey&) = delete;
  LoginKey& operator=(const LoginKey&) = delete;
};

enum class KeyProblem { Unreadable, PublicKey, NeedsPassphrase, WrongPassphrase, NotAKey };

struct KeyError {
  KeyProblem kind = KeyProblem::NotAKey;
  std::string message;  // Vietnamese, for the user
};

using KeyResult = tl::expected<std::shared_ptr<const LoginKey>, KeyError>;

// Reads a private key file. The passphrase is used only when the key is encrypted; nothing is
// ever asked on a terminal.
KeyResult loadKeyFile(const std::string& path, const std::string& passphrase);
// The same for the key file's text.
KeyResult loadKeyText(const std::string& text, const std::string& passphrase);

// The one-line public key ("ssh-ed25519 AAAA… comment") of a private key.
Result<std::string> publicKeyLine(const LoginKey& key, const std::string& comment);

// Whether this build can ask an SSH agent for keys, and the agent's address when one runs.
bool agentSupported();
// Empty when an agent can be used; else why not, in the user's words.
std::string agentProblem();

// The message for a key (or the agent's keys) that the server did not accept for `user`.
std::string keyRefusedMessage(const std::string& user, bool agent);

}  // namespace kestrava::ssh
