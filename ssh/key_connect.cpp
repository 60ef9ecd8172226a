#include "ssh/key_connect.h"

#include "platform/text.h"
#include "ssh/creds.h"
#include "ssh/errors.h"
#include "ssh/expiry_check.h"
#include "ssh/key_auth.h"
#include "ssh/own_key.h"

namespace kestrava::ssh {

tl::expected<KeyAuth, std::string> resolveKey(const std::string& keyPath,
                                              const std::string& passphrase) {
  if (keyPath.empty()) {
    if (auto why = agentProblem(); !why.empty()) return tl::unexpected(why);
    return KeyAuth{nullptr, true};
  }
  if (keyPath == ownKeyFile()) {
    auto own = loadOwnKey();
    if (!own) {
      return tl::unexpected("Không đọc được khóa SSH riêng của máy này: " + own.error() +
                            ". Hãy kết nối bằng mật khẩu rồi thiết lập lại đăng nhập bằng khóa.");
    }
    return KeyAuth{own->key, false};
  }
  auto key = loadKeyFile(keyPath, passphrase);
  if (!key) return tl::unexpected(key.error().message);
  return KeyAuth{*key, false};
}

DialResult sshDialKey(const std::string& host, int port, const std::string& user,
                      const KeyAuth& auth) {
  DialResult r;
  DialOptions o = sessionDialOptions(host, port, user, &r.fingerprint);
  o.key = auth.key;
  o.agent = auth.agent;
  auto c = Client::dial(o);
  if (!c) {
    r.error = c.error().text;
    r.failure = c.error().kind;
    return r;
  }
  r.client = *c;
  return r;
}

std::string keyDialFailure(const DialResult& d, const std::string& user, bool agent) {
  if (d.failure == DialFailure::Authentication) return keyRefusedMessage(user, agent);
  return sshErr(DialError{d.failure, d.error});
}

SSHResult sshConnectKey(sshSession& s, const std::string& hostIn, int port,
                        const std::string& userIn, const std::string& keyPath,
                        const std::string& passphrase, bool remember) {
  std::string host = text::trimSpace(hostIn);
  std::string user = text::trimSpace(userIn);
  if (host.empty()) return failResult("Hãy nhập địa chỉ IP hoặc hostname của VPS.");
  if (port == 0) port = 22;
  // A key that cannot be used is told before anything goes over the network.
  auto auth = resolveKey(keyPath, passphrase);
  if (!auth) return failResult(auth.error());
  if (auto untrusted = requireTrust(s, host, port)) return *untrusted;

  if (user.empty()) user = "root";
  auto d = sshDialKey(host, port, user, *auth);
  if (!d.error.empty()) {
    return connectFailed(d.failure, keyDialFailure(d, user, auth->agent));
  }
  // The password change that the server demands needs the current password, which a key login
  // does not have.
  if (accountForcedChange(d.client, user)) {
    d.client->close();
    return failResult("VPS yêu cầu tài khoản " + user +
                      " đổi mật khẩu trước khi dùng. Hãy kết nối bằng mật khẩu một lần để đổi, "
                      "rồi dùng lại khóa SSH.");
  }
  installClient(s, d.client, SSHConn{true, host, port, user, d.fingerprint, "key"}, "", *auth);
  auto saved = saveSSHKeyCreds(host, port, user, keyPath, passphrase, remember);
  std::string note = remember && !saved
                         ? " Không lưu được cách đăng nhập trên máy này (" + saved.error() + ")."
                         : "";
  return okResult("Đã kết nối " + user + "@" + host + note, d.fingerprint);
}

}  // namespace kestrava::ssh
