#include "ssh/creds.h"

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/layout.h"
#include "platform/secret.h"
#include "ssh/key_connect.h"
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

sshCredStore parseSSHCredStore(std::string_view text) {
  sshCredStore rec;
  auto doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) return rec;
  (void)json::take(doc, rec);  // wrongly typed keys are skipped
  return rec;
}

namespace {

Result<> writeCredStore(const sshCredStore& rec) {
  std::string path = sshCredsFile();
  if (auto r = files::makeDirs(files::dirName(path), 0755); !r) return r;
  return files::writeFileAtomic(path, dumpPretty(Json(rec)), 0600);
}

// The server alone, nothing remembered about the login.
sshCredStore serverOnly(const std::string& host, int port, const std::string& user) {
  sshCredStore rec;
  rec.host = host;
  rec.port = port;
  rec.user = user;
  return rec;
}

}  // namespace

Result<> saveSSHCreds(const std::string& host, int port, const std::string& user,
                      const std::string& password, bool remember) {
  sshCredStore rec = serverOnly(host, port, user);
  Result<> outcome;
  if (remember) {
    if (auto blob = secret::protectSecret(password)) {
      rec.encPassword = base64::encode(*blob);
    } else {
      outcome = fail(blob.error());  // the address is still remembered, without the password
    }
  }
  if (auto r = writeCredStore(rec); !r) return r;
  return outcome;
}

Result<> saveSSHKeyCreds(const std::string& host, int port, const std::string& user,
                         const std::string& keyPath, const std::string& passphrase,
                         bool remember) {
  sshCredStore rec = serverOnly(host, port, user);
  Result<> outcome;
  if (remember) {
    rec.auth = "key";
    rec.keyPath = keyPath;
    if (!passphrase.empty()) {
      // Without its passphrase an encrypted key cannot log in again: remember nothing then.
      if (auto blob = secret::protectSecret(passphrase)) {
        rec.encPassphrase = base64::encode(*blob);
      } else {
        rec = serverOnly(host, port, user);
        outcome = fail(blob.error());
      }
    }
  }
  if (auto r = writeCredStore(rec); !r) return r;
  return outcome;
}

SSHResult sshConnectSaved(sshSession& s) {
  auto rec = loadSSHCredStore();
  if (rec.auth == "key") {
    std::string passphrase;
    if (!rec.encPassphrase.empty()) {
      auto blob = base64::decode(rec.encPassphrase);
      if (!blob) return failResult("Dữ liệu đăng nhập đã lưu bị hỏng.");
      auto plain = secret::unprotectSecret(*blob);
      if (!plain) return failResult("Không giải mã được passphrase đã lưu: " + plain.error());
      passphrase = *plain;
    }
    return sshConnectKey(s, rec.host, rec.port, rec.user, rec.keyPath, passphrase, true);
  }
  if (rec.encPassword.empty()) return failResult("Không có mật khẩu đã lưu.");
  auto blob = base64::decode(rec.encPassword);
  if (!blob) return failResult("Dữ liệu đăng nhập đã lưu bị hỏng.");
  auto password = secret::unprotectSecret(*blob);
  if (!password) return failResult("Không giải mã được mật khẩu đã lưu: " + password.error());
  return sshConnectCore(s, rec.host, rec.port, rec.user, *password, "", true);
}

SSHCreds sshSavedCreds() {
  auto rec = loadSSHCredStore();
  if (rec.auth == "key") return {rec.host, rec.port, rec.user, true, "key", rec.keyPath};
  return {rec.host, rec.port, rec.user, !rec.encPassword.empty(), "password", ""};
}

SSHResult sshForget() {
  if (auto r = files::removeFile(sshCredsFile()); !r) {
    return failResult("Không xóa được thông tin đăng nhập đã lưu: " + r.error());
  }
  return okResult("Đã xóa thông tin đăng nhập đã lưu.");
}

}  // namespace kestrava::ssh
