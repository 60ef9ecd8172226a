#pragma once
// The saved logins (ssh-creds.json, see saved_servers.h) as the connect form knows them: the
// most recently used server, and optionally its password protected for this user only. The
// password is never stored in the clear.
#include <string>
#include <string_view>

#include "platform/json_fields.h"
#include "ssh/records.h"

namespace kestrava::ssh {

struct sshSession;

// The top of ssh-creds.json: the most recently used login, in the shape older versions write.
// A file from before key login has only the first four keys: it reads as a password login.
struct sshCredStore {
  std::string host;
  int port = 0;
  std::string user;
  std::string encPassword;  // Base64 of the protected password; empty when not remembered
  // "key" for a remembered key login (then keyPath is the key file, empty for the SSH agent,
  // and encPassphrase its protected passphrase, empty when it has none); else "password".
  std::string auth = "password";
  std::string keyPath;
  std::string encPassphrase;
};
inline constexpr auto jsonFields(const sshCredStore*) {
  using R = sshCredStore;
  return json::fields(json::field("host", &R::host), json::field("port", &R::port),
                      json::field("user", &R::user), json::field("encPassword", &R::encPassword),
                      json::field("auth", &R::auth), json::field("keyPath", &R::keyPath),
                      json::field("encPassphrase", &R::encPassphrase));
}

std::string sshCredsFile();
// A missing, unreadable or malformed file reads as an empty record.
sshCredStore loadSSHCredStore();
sshCredStore parseSSHCredStore(std::string_view text);
// Called after every successful connect: the server becomes the most recently used of the saved
// ones. Without `remember` the host, port and user are kept and any remembered password of
// that login is dropped. An error when the file could not be written or the password could not
// be protected (the connect then says it was not remembered).
Result<> saveSSHCreds(const std::string& host, int port, const std::string& user,
                      const std::string& password, bool remember);
// The same after a key login: with `remember` the key file (empty: the agent) and its
// passphrase, protected like a password, are kept, and a remembered password is dropped.
Result<> saveSSHKeyCreds(const std::string& host, int port, const std::string& user,
                         const std::string& keyPath, const std::string& passphrase, bool remember);

struct SavedServer;
// Connects with what is saved for this server, as the connect that saved it did.
SSHResult connectSavedServer(sshSession& s, const SavedServer& server);

// The most recently used server: reconnect, what the form shows of it, forget it.
SSHResult sshConnectSaved(sshSession& s);
SSHCreds sshSavedCreds();
SSHResult sshForget();

}  // namespace kestrava::ssh
