#include "remote/password_login.h"

#include <algorithm>
#include <thread>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ssh/errors.h"
#include "ssh/key_connect.h"
#include "ssh/own_key.h"
#include "ssh/runner.h"

namespace kestrava::remote {

namespace {

using ssh::failResult;
using ssh::okResult;
using ssh::SSHResult;

// sshd re-executes itself on a reload and refuses connections for a moment meanwhile.
constexpr int kProofTries = 20;
constexpr auto kProofPause = std::chrono::milliseconds(500);

const char* kNoKeyProven =
    "Chưa tắt đăng nhập bằng mật khẩu: Manager chưa đăng nhập được vào VPS bằng khóa SSH trong "
    "một kết nối riêng, nên tắt lúc này có thể khóa bạn ngoài VPS. Hãy thiết lập đăng nhập bằng "
    "khóa trước (hoặc kết nối bằng khóa), rồi thử lại.";

// The sshd program and the drop-in; `T` prints the settings sshd would use for this login
// (Match blocks need the connection's details, `spec`); `put WORD` writes the drop-in from one
// Base64 word, or removes it for the word "-".
std::string prelude(const std::string& spec) {
  return std::string("f=") + kPasswordDropIn +
         "\n"
         "S=$(command -v sshd 2>/dev/null || echo /usr/sbin/sshd)\n"
         "C=" +
         ssh::shSingleQuote(spec) +
         "\n"
         "T() { \"$S\" -T -C \"$C\" 2>/dev/null || \"$S\" -T 2>/dev/null; }\n"
         "put() {\n"
         "  if [ \"$1\" = - ]; then rm -f \"$f\"; return; fi\n"
         "  mkdir -p \"${f%/*}\" && printf '%s' \"$1\" | base64 -d >\"$f.tmp\" &&\n"
         "    chmod 644 \"$f.tmp\" && mv -f \"$f.tmp\" \"$f\"\n"
         "}\n";
}

// Installs `next`, puts `prev` back at once when sshd finds the configuration invalid, and
// reports the values sshd will use.
std::string applyScript(const std::string& spec, const std::string& next, const std::string& prev) {
  std::string n = ssh::shSingleQuote(next);
  std::string p = ssh::shSingleQuote(prev);
  return prelude(spec) + "if ! put " + n + "; then rm -f \"$f.tmp\"; put " + p +
         "; echo __WRITE_FAILED__; exit 1; fi\n"
         "if ! out=$(\"$S\" -t 2>&1); then put " +
         p +
         "; printf '%s\\n' \"$out\"; echo __INVALID__; exit 1; fi\n"
         "T | awk '{k=tolower($1)} k==\"passwordauthentication\" || "
         "k==\"kbdinteractiveauthentication\" {print \"EFF_\" k \"=\" $2}'\n"
         "echo __OK__\n";
}

// A running sshd reloads on SIGHUP (what its service's reload does too); a socket-activated
// one reads the configuration for every connection and needs nothing.
std::string reloadScript(const std::string& spec) {
  return prelude(spec) +
         "p=$(T | awk 'tolower($1)==\"pidfile\" {print $2}')\n"
         "[ -n \"$p\" ] || p=/run/sshd.pid\n"
         "if [ -s \"$p\" ] && kill -HUP \"$(cat \"$p\")\" 2>/dev/null; then echo __OK__; exit 0; "
         "fi\n"
         "for u in ssh sshd; do\n"
         "  if systemctl is-active --quiet \"$u\" 2>/dev/null && systemctl reload \"$u\"; then\n"
         "    echo __OK__; exit 0\n"
         "  fi\n"
         "done\n"
         "if systemctl is-active --quiet ssh.socket 2>/dev/null; then echo __OK__; exit 0; fi\n"
         "echo 'no running sshd found to reload'\n"
         "exit 1\n";
}

std::string readOldScript() {
  return std::string("f=") + kPasswordDropIn +
         "\nif [ -f \"$f\" ]; then printf 'OLD='; base64 <\"$f\" | tr -d '\\n'; echo; fi\n"
         "echo __OK__\n";
}

struct Ctx {
  ssh::PrivCtx priv;
  ssh::SSHConn meta;
  ssh::KeyAuth key;
  std::string spec;  // this login as `sshd -T -C` wants it
};

// user, host, addr, laddr and lport of this login, from the server's own view of the
// connection (sudo would clear SSH_CONNECTION, so it is read without).
std::string connectionSpec(const Ctx& c) {
  auto r = ssh::runOn(c.priv.client, "echo \"$SSH_CONNECTION\"");
  std::vector<std::string> words;
  for (auto& w : text::split(text::trimSpace(r.output), ' ')) {
    if (!w.empty()) words.push_back(w);
  }
  std::string addr = "127.0.0.1";
  std::string laddr = "127.0.0.1";
  std::string lport = std::to_string(c.meta.port);
  if (r.ok() && words.size() == 4) {
    addr = words[0];
    laddr = words[2];
    lport = words[3];
  }
  return "user=" + c.meta.user + ",host=" + addr + ",addr=" + addr + ",laddr=" + laddr +
         ",lport=" + lport;
}

ssh::RunResult runScript(const Ctx& c, const std::string& script) {
  return ssh::runPriv(c.priv.client, c.priv.mode, c.priv.password,
                      "sh -c " + ssh::shSingleQuote(script));
}

bool marked(const ssh::RunResult& r) {
  return r.ok() && r.output.find("__OK__") != std::string::npos;
}

std::string why(const ssh::RunResult& r) {
  std::string out = text::trimSpace(r.output);
  return text::tail(out.empty() ? r.error : out, 500);
}

// The key for the proofs: the one this connection logged in with, else this PC's own key.
ssh::KeyAuth proofKey(const ssh::KeyAuth& session) {
  if (session.any()) return session;
  if (!files::fileExists(ssh::ownKeyFile())) return {};
  auto own = ssh::loadOwnKey();
  return own ? ssh::KeyAuth{own->key, false} : ssh::KeyAuth{};
}

bool keyLoginWorks(const Ctx& c) {
  auto d = ssh::sshDialKey(c.meta.host, c.meta.port, c.meta.user, c.key);
  if (!d.error.empty()) return false;
  d.client->close();
  return true;
}

// Which login methods the server now offers this account; empty when it could not be asked.
std::vector<std::string> offeredMethods(const Ctx& c) {
  std::vector<std::string> offered;
  ssh::DialOptions o = ssh::sessionDialOptions(c.meta.host, c.meta.port, c.meta.user);
  o.offeredOut = &offered;
  if (auto client = ssh::Client::dial(o)) (*client)->close();
  return offered;
}

bool offersPassword(const std::vector<std::string>& offered) {
  return std::any_of(offered.begin(), offered.end(), [](const std::string& m) {
    return m == "password" || m == "keyboard-interactive";
  });
}

// After the reload: a new key connection works (when there is a key), and password login is
// refused (switched off) or offered (switched on). Retried while sshd restarts.
bool provenAfterReload(const Ctx& c, bool enabled) {
  for (int i = 0; i < kProofTries; ++i) {
    if (i > 0) std::this_thread::sleep_for(kProofPause);
    if (c.key.any() && !keyLoginWorks(c)) continue;
    auto offered = offeredMethods(c);
    if (!offered.empty() && offersPassword(offered) == enabled) return true;
  }
  return false;
}

// Puts the drop-in of before back and reloads; the message of what failed says the rest.
void restore(const Ctx& c, const std::string& prev) {
  (void)runScript(c, applyScript(c.spec, prev, prev));
  (void)runScript(c, reloadScript(c.spec));
}

}  // namespace

std::string passwordDropIn(bool enabled) {
  std::string v = enabled ? "yes" : "no";
  std::string text = "# Written by Kestrava Manager: password login switched " +
                     std::string(enabled ? "on" : "off") +
                     ".\n# The file name sorts first: sshd keeps the first value it reads.\n"
                     "PasswordAuthentication " +
                     v + "\n";
  // Keyboard-interactive asks for the same password; switching password login back on leaves
  // it as the rest of the configuration has it.
  if (!enabled) text += "KbdInteractiveAuthentication no\n";
  return text;
}

SSHResult remotePasswordLogin(ssh::sshSession& s, bool enabled) {
  ssh::ServerChange op(s);
  Ctx c;
  c.priv = op.ctx();
  if (!c.priv.client) return ssh::notConnectedResult();
  if (c.priv.mode == ssh::privNone) return ssh::noPrivResult();
  ssh::KeyAuth sessionKey;
  {
    MutexLock lock(s.mu);
    c.meta = s.meta;
    sessionKey = s.keyAuth;
  }
  c.key = proofKey(sessionKey);
  c.spec = connectionSpec(c);
  if (!enabled && (!c.key.any() || !keyLoginWorks(c))) return failResult(kNoKeyProven);

  auto old = runScript(c, readOldScript());
  if (!marked(old)) return failResult("Không đọc được cấu hình SSH trên VPS: " + why(old));
  std::string prev = ssh::parseKV(old.output, "OLD=");
  if (prev.empty()) prev = "-";

  std::string next = base64::encode(passwordDropIn(enabled));
  auto applied = runScript(c, applyScript(c.spec, enabled ? "-" : next, prev));
  if (applied.output.find("__INVALID__") != std::string::npos) {
    return failResult("sshd báo cấu hình SSH trên VPS không hợp lệ nên không thay đổi gì: " +
                      why(applied));
  }
  if (!marked(applied)) return failResult("Không ghi được cấu hình SSH trên VPS: " + why(applied));
  // Switching back on: without our file another one may still say no; then ours says yes.
  if (enabled && ssh::parseKV(applied.output, "EFF_passwordauthentication=") != "yes") {
    applied = runScript(c, applyScript(c.spec, next, prev));
    if (!marked(applied)) {
      return failResult("Không ghi được cấu hình SSH trên VPS: " + why(applied));
    }
  }
  std::string want = enabled ? "yes" : "no";
  // Older sshd name keyboard-interactive differently in their report: only a "yes" counts.
  if (ssh::parseKV(applied.output, "EFF_passwordauthentication=") != want ||
      (!enabled && ssh::parseKV(applied.output, "EFF_kbdinteractiveauthentication=") == "yes")) {
    (void)runScript(c, applyScript(c.spec, prev, prev));
    return failResult(
        "Không đổi được: một tệp cấu hình SSH khác trên VPS được đọc trước và vẫn quyết định "
        "việc đăng nhập bằng mật khẩu (sshd giữ giá trị đọc đầu tiên). Đã để nguyên như cũ.");
  }

  auto reloaded = runScript(c, reloadScript(c.spec));
  if (!marked(reloaded)) {
    restore(c, prev);
    return failResult("Không nạp lại được dịch vụ SSH trên VPS (" + why(reloaded) +
                      "). Đã khôi phục cấu hình như cũ.");
  }
  if (!provenAfterReload(c, enabled)) {
    restore(c, prev);
    return failResult(std::string("Sau khi đổi, kiểm tra bằng một kết nối mới không đạt (") +
                      (enabled ? "VPS vẫn chưa cho đăng nhập bằng mật khẩu"
                               : "đăng nhập bằng khóa không được, hoặc VPS vẫn nhận mật khẩu") +
                      "). Đã khôi phục cấu hình SSH như cũ.");
  }
  if (enabled) return okResult("Đã bật lại đăng nhập bằng mật khẩu trên VPS.");
  return okResult(
      "Đã tắt đăng nhập bằng mật khẩu trên VPS. Từ giờ chỉ đăng nhập được bằng khóa SSH — hãy "
      "giữ kỹ khóa của máy này.");
}

}  // namespace kestrava::remote
