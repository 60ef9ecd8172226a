#include "ssh/key_setup.h"

#include "platform/text.h"
#include "ssh/creds.h"
#include "ssh/key_connect.h"
#include "ssh/own_key.h"
#include "ssh/runner.h"

namespace kestrava::ssh {

const std::string& addAuthorizedKeyScript() {
  // The key is compared by its Base64 body, so the same key with another comment or with
  // options in front is not added again. A file without a final line break gets one first, so
  // the new key never joins the last line. Created files belong to the account (it runs this).
  static const std::string script = R"sh(set -f
umask 077
IFS= read -r k || [ -n "$k" ] || exit 3
set -- $k
[ -n "${2:-}" ] || { echo 'no key on standard input'; exit 3; }
[ -n "${HOME:-}" ] && [ -d "$HOME" ] || { echo 'the account has no home folder'; exit 4; }
d="$HOME/.ssh"
f="$d/authorized_keys"
mkdir -p "$d" && chmod 700 "$d" || exit 5
[ -f "$f" ] || : >"$f" || exit 5
chmod 600 "$f" || exit 5
if ! grep -qF -- "$2" "$f"; then
  if [ -s "$f" ] && [ -n "$(tail -c 1 "$f")" ]; then echo >>"$f" || exit 5; fi
  printf '%s\n' "$k" >>"$f" || exit 5
fi
echo __OK__
)sh";
  return script;
}

SSHResult sshSetUpKeyLogin(sshSession& s) {
  std::shared_ptr<Client> client;
  SSHConn meta;
  {
    MutexLock lock(s.mu);
    client = s.client;
    meta = s.meta;
  }
  if (!client) return notConnectedResult();
  auto own = ensureOwnKey();
  if (!own) return failResult("Không tạo được khóa SSH cho máy này: " + own.error());

  auto added = runOnStdin(client, "sh -c " + shSingleQuote(addAuthorizedKeyScript()),
                          own->publicLine + "\n");
  if (!added.ok() || added.output.find("__OK__") == std::string::npos) {
    std::string why = text::trimSpace(added.output).empty() ? added.error : added.output;
    return failResult("Không thêm được khóa vào ~/.ssh/authorized_keys trên VPS: " +
                      text::tail(why, 500));
  }

  auto probe = sshDialKey(meta.host, meta.port, meta.user, KeyAuth{own->key, false});
  if (!probe.error.empty()) {
    return failResult("Đã thêm khóa của máy này vào VPS nhưng đăng nhập thử bằng khóa chưa được: " +
                      keyDialFailure(probe, meta.user, false) +
                      " Cách đăng nhập đã lưu vẫn giữ nguyên.");
  }
  probe.client->close();

  if (auto saved = saveSSHKeyCreds(meta.host, meta.port, meta.user, ownKeyFile(), "", true);
      !saved) {
    return failResult("Đăng nhập bằng khóa đã dùng được nhưng không lưu được trên máy này: " +
                      saved.error());
  }
  return okResult("Đã bật đăng nhập bằng khóa SSH cho " + meta.user + "@" + meta.host +
                      ". Từ giờ Manager kết nối bằng khóa riêng của máy này; mật khẩu đã lưu "
                      "(nếu có) đã được xóa khỏi máy.",
                  own->publicLine);
}

}  // namespace kestrava::ssh
