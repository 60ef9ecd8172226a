/*
 * Records successful logins in the server store and uses them to reconnect or fill the connect
 * form. Both save functions go through one update that clears the old login's secrets before the
 * new ones are set. Secrets are protected and then Base64-encoded on the way in, and connecting
 * reverses those two steps. The reconnect, form and forget functions take the store's first entry
 * as the most recent server. Failures come back as results carrying Vietnamese text for the user.
 */
#include "ssh/creds.h"

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/layout.h"
#include "platform/secret.h"
#include "ssh/key_connect.h"
#include "ssh/saved_servers.h"
#include "ssh/session.h"

namespace kestrava::ssh {

std::string sshCredsFile() {
  return layout::sshCredsFile();
}

sshCredStore loadSSHCredStore() {
  auto text = files::readFile(sshCredsFile());
  if (!text) return {};
  return parseSSHCredStore(*text);
}

// Parsing runs with exceptions off, so malformed text gives a discarded value. That is not an
// object either, and the one check covers both cases.
sshCredStore parseSSHCredStore(std::string_view text) {
  sshCredStore rec;
  auto doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) return rec;
  (void)json::take(doc, rec);  // wrongly typed keys are skipped
  return rec;
}

namespace {

// Records the login of a successful connect; `fill` sets how it logged in and what is kept of it.
Result<> recordLogin(const std::string& host, int port, const std::string& user,
                     const std::function<void(SavedServer&)>& fill) {
  return updateServerStore([&](ServerStore& store) {
    SavedServer* known = findServer(store, host, port, user);
    // Works on a copy of the known entry, so fields not reset below survive. The reset must come
    // before `fill`: after a switch from password to key login, no old password may stay behind.
    SavedServer entry = known != nullptr ? *known : newServer(host, port, user);
    entry.remembered = false;
    entry.encPassword.clear();
    entry.keyPath.clear();
    entry.encPassphrase.clear();
    fill(entry);
    markUsed(store, std::move(entry));
    return true;
  });
}

// Undoes the Base64 step, then the protection. `failPrefix` appears only when unprotecting fails;
// damaged Base64 has its own message.
Result<std::string> unprotectSaved(const std::string& enc, const std::string& failPrefix) {
  auto blob = base64::decode(enc);
  if (!blob) return fail("Dữ liệu đăng nhập đã lưu bị hỏng.");
  auto plain = secret::unprotectSecret(*blob);
  if (!plain) return fail(failPrefix + plain.error());
  return *plain;
}

}  // namespace

Result<> saveSSHCreds(const std::string& host, int port, const std::string& user,
                      const std::string& password, bool remember) {
  // Starts as success and is set inside the callback, so a protection failure is reported although
  // the entry was written. A store error takes precedence over it.
  Result<> outcome;
  auto saved = recordLogin(host, port, user, [&](SavedServer& e) {
    e.auth = "password";
    if (!remember) return;
    if (auto blob = secret::protectSecret(password)) {
      e.encPassword = base64::encode(*blob);
      e.remembered = true;
    } else {
      outcome = fail(blob.error());  // the address is still remembered, without the password
    }
  });
  if (!saved) return saved;
  return outcome;
}

// When the passphrase cannot be protected, the callback leaves early with `remembered` still
// false, and connectSavedServer then refuses the entry.
Result<> saveSSHKeyCreds(const std::string& host, int port, const std::string& user,
                         const std::string& keyPath, const std::string& passphrase, bool remember) {
  Result<> outcome;
  auto saved = recordLogin(host, port, user, [&](SavedServer& e) {
    e.auth = "key";
    if (!remember) return;
    if (!passphrase.empty()) {
      // Without its passphrase an encrypted key cannot log in again: remember nothing then.
      auto blob = secret::protectSecret(passphrase);
      if (!blob) {
        outcome = fail(blob.error());
        return;
      }
      e.encPassphrase = base64::encode(*blob);
    }
    e.keyPath = keyPath;
    e.remembered = true;
  });
  if (!saved) return saved;
  return outcome;
}

SSHResult connectSavedServer(sshSession& s, const SavedServer& server) {
  if (server.auth == "key") {
    // Only `remembered` can decide here, because an empty keyPath is valid and means the SSH
    // agent.
    if (!server.remembered) return failResult("Không có khóa SSH đã lưu cho VPS này.");
    std::string passphrase;
    if (!server.encPassphrase.empty()) {
      auto plain = unprotectSaved(server.encPassphrase, "Không giải mã được passphrase đã lưu: ");
      if (!plain) return failResult(plain.error());
      passphrase = *plain;
    }
    return sshConnectKey(s, server.host, server.port, server.user, server.keyPath, passphrase,
                         true);
  }
  if (!server.remembered || server.encPassword.empty()) {
    return failResult("Không có mật khẩu đã lưu.");
  }
  auto password = unprotectSaved(server.encPassword, "Không giải mã được mật khẩu đã lưu: ");
  if (!password) return failResult(password.error());
  return sshConnectCore(s, server.host, server.port, server.user, *password, "", true);
}

SSHResult sshConnectSaved(sshSession& s) {
  auto store = loadServerStore();
  if (store.servers.empty()) return failResult("Không có mật khẩu đã lưu.");
  return connectSavedServer(s, store.servers.front());
}

SSHCreds sshSavedCreds() {
  auto store = loadServerStore();
  if (store.servers.empty()) return {};
  const SavedServer& last = store.servers.front();
  // Neither the protected password nor the passphrase is copied; the form learns only whether the
  // login is remembered.
  SSHCreds c{last.host, last.port, last.user, last.remembered, "password", ""};
  // A key login that is not remembered leaves the form as for a password, as it always did.
  if (last.auth == "key" && last.remembered) {
    c.auth = "key";
    c.keyPath = last.keyPath;
  }
  return c;
}

SSHResult sshForget() {
  auto r = updateServerStore([](ServerStore& store) {
    // Removes just the first entry: with servers A and B stored in that order, B becomes the one
    // shown and reconnected. An empty store still counts as success.
    if (!store.servers.empty()) store.servers.erase(store.servers.begin());
    return true;
  });
  if (!r) return failResult("Không xóa được thông tin đăng nhập đã lưu: " + r.error());
  return okResult("Đã xóa thông tin đăng nhập đã lưu.");
}

}  // namespace kestrava::ssh
