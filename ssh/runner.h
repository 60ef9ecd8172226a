#pragma once
// The remote command runner that every server operation uses.
//
// Calling order for an operation on the server:
//   1. auto ctx = privCtx(session);            // or privCtxPort for the panel port too
//   2. if (!ctx.client) -> report "not connected" in the operation's own words
//   3. run one or more commands with ctx.client / ctx.mode / ctx.password:
//        runOn(ctx.client, "cmd")                        plain, as the login user
//        runOnStdin(ctx.client, "cmd", input)            same, with `input` as standard input
//        runPriv(ctx.client, ctx.mode, ctx.password, c)  with root rights, or fails (privNone)
//        runMaybePriv(...)                               with root rights when there are any
// Keeping the context's client for the whole operation means it never mixes two connections
// when the session reconnects meanwhile.
//
// Commands run in /bin/sh under the C locale, whatever the account's login shell, on a fresh
// channel, without a terminal, with standard output and standard error merged in arrival order;
// what the login shell prints before them (banners, start-up files) is not part of the output.
// User text goes into a command only through shSingleQuote. The sudo password travels on
// standard input, never in a command. Each command has a deadline (RunLimits, two minutes unless
// the caller says otherwise); past it, or when cancelled, the command is stopped on the server
// too. A dropped connection fails every running command within half a minute (ssh/keepalive.h).
//
// Output shown to the user is shortened with text::tail (platform/text.h); messages for an
// account without rights use noPrivMessage below.
#include <memory>
#include <mutex>
#include <string>

#include "ssh/client.h"
#include "ssh/run_control.h"
#include "ssh/session.h"

namespace kestrava::ssh {

struct RunResult {
  std::string output;  // everything the command printed, byte for byte, also on failure
  std::string error;   // empty when it ended with status 0; else why not
  bool ok() const { return error.empty(); }
};

inline const std::string errNotConnected = "chưa kết nối SSH";
inline const std::string errNoPriv = "không có quyền quản trị (root/sudo)";

// The message for remote operations that need root when the account has no such rights (or
// there is no connection).
inline const std::string noPrivMessage =
    "Tài khoản này không có quyền quản trị: không phải root và cũng không dùng được sudo. Hãy "
    "đăng nhập bằng tài khoản có quyền sudo (đa số VPS: user mặc định như 'ubuntu' có sẵn sudo), "
    "hoặc bằng root.";

// The failed result of an operation that needs root or sudo, or a connection.
inline SSHResult noPrivResult() {
  return failKind(kind::kNoRights, noPrivMessage);
}
inline SSHResult notConnectedResult(const std::string& prefix = {}) {
  return failKind(kind::kNotConnected, prefix + "Chưa kết nối SSH.");
}

RunResult runOn(const std::shared_ptr<Client>& client, const std::string& command,
                const RunLimits& limits = {});
RunResult runOnStdin(const std::shared_ptr<Client>& client, const std::string& command,
                     const std::string& input, const RunLimits& limits = {});

bool isRootOn(const std::shared_ptr<Client>& client);
privMode detectPriv(const std::shared_ptr<Client>& client, const std::string& password);

struct PrivCtx {
  std::shared_ptr<Client> client;  // null when not connected
  privMode mode = privNone;
  std::string password;
  int panelPort = 8443;                  // filled by privCtxPort only
  std::shared_ptr<std::mutex> changeMu;  // the connection's change lock
};

// The session's client and password with the account's privilege mode, detected once per
// connection: every sudo attempt of an account without rights is logged by the server as an
// incident, so it is tried once, not on every operation. A probe cut short by a dropped
// connection is not remembered.
PrivCtx privCtx(sshSession& s);
// As privCtx, plus the server's panel port (8443 unless a port in 1..65535 was recorded).
PrivCtx privCtxPort(sshSession& s);

// One operation that changes the server (install, service control, configuration, exposure,
// whitelist, password reset, update...): the connection context is taken once, so a reconnect
// meanwhile never sends half of the operation to another server, and the connection's change
// lock is held until the operation ends, so no two changes run at once on one connection,
// whichever client of the bridge asks for them.
class ServerChange {
 public:
  explicit ServerChange(sshSession& s);
  const PrivCtx& ctx() const { return ctx_; }

 private:
  PrivCtx ctx_;
  std::unique_lock<std::mutex> lock_;
};

// root: the command as is; sudo without password: sudo -n bash -c '<command>'; sudo with
// password: sudo -S -p '' bash -c '<command>' with the password and a newline on standard input;
// no rights: nothing is sent and the error is errNoPriv. Under sudo the command itself reads
// its standard input from /dev/null: sudo does not read the password when it has a ticket
// already, and the command must never see it. Under sudo the output is the command's
// alone: sudo's own messages (such as "unable to resolve host") are left out.
RunResult runPriv(const std::shared_ptr<Client>& client, privMode mode, const std::string& password,
                  const std::string& command, const RunLimits& limits = {});
// runPriv when the account has rights, else a plain runOn.
RunResult runMaybePriv(const std::shared_ptr<Client>& client, privMode mode,
                       const std::string& password, const std::string& command,
                       const RunLimits& limits = {});

// The value of the first line that starts with `key` (which includes its '='), trimmed; empty
// when there is none.
std::string parseKV(const std::string& output, const std::string& key);
// One shell word: every ' becomes '\'' and the whole is wrapped in single quotes.
std::string shSingleQuote(const std::string& s);

}  // namespace kestrava::ssh
