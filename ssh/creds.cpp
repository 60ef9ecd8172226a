#include "ssh/creds.h"

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/layout.h"
#include "platform/secret.h"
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

Result<> saveSSHCreds(const std::string& host, int port, const std::string& user,
                      const std::string& password, bool remember) {
  sshCredStore rec{host, port, user, ""};
  Result<> outcome;
  if (remember) {
    auto blob = secret::protectSecret(password);
    if (blob) {
      rec.encPassword = base64::encode(*blob);
    } else {
      outcome = fail(blob.error());  // the address is still remembered, without the password
    }
  }
  std::string path = sshCredsFile();
  if (auto r = files::makeDirs(files::dirName(path), 0755); !r) return r;
  if (auto r = files::writeFileAtomic(path, dumpPretty(Json(rec)), 0600); !r) return r;
  return outcome;
}

SSHResult sshConnectSaved(sshSession& s) {
  auto rec = loadSSHCredStore();
  if (rec.encPassword.empty()) return failResult("Không có mật khẩu đã lưu.");
  auto blob = base64::decode(rec.encPassword);
  if (!blob) return failResult("Dữ liệu đăng nhập đã lưu bị hỏng.");
  auto password = secret::unprotectSecret(*blob);
  if (!password) return failResult("Không giải mã được mật khẩu đã lưu: " + password.error());
  return sshConnectCore(s, rec.host, rec.port, rec.user, *password, "", true);
}

SSHCreds sshSavedCreds() {
  auto rec = loadSSHCredStore();
  return {rec.host, rec.port, rec.user, !rec.encPassword.empty()};
}

SSHResult sshForget() {
  if (auto r = files::removeFile(sshCredsFile()); !r) {
    return failResult("Không xóa được thông tin đăng nhập đã lưu: " + r.error());
  }
  return okResult("Đã xóa thông tin đăng nhập đã lưu.");
}

}  // namespace kestrava::ssh
