#include "ssh/runner.h"

#include <functional>

#include "platform/text.h"

namespace kestrava::ssh {

namespace {

// Stops a command's processes on the server (with the rights it ran with).
using Killer = std::function<void(const std::string& killCommand)>;

// Every command goes through here: one POSIX shell in the C locale whatever the login shell,
// the answer cut out of the login noise around it, and a deadline (ssh/run_control.h).
RunResult run(const std::shared_ptr<Client>& client, const std::string& command,
              const std::string* input, const RunLimits& limits, const Killer& kill) {
  if (!client) return {"", errNotConnected};
  std::string marker = runctl::newMarker();
  auto ch = client->exec(runctl::wrapCommand(command, marker));
  if (!ch) return {"", ch.error()};
  runctl::Watch watch(client.get(), **ch, limits.cancellable);
  auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  if (input != nullptr && !input->empty()) {
    if (auto w = (*ch)->write(*input); !w) return {"", w.error()};
  }
  (void)(*ch)->closeWrite();  // the command sees the end of its input
  auto [raw, status] = (*ch)->collect(deadline);
  auto framed = runctl::unframe(raw, marker);
  // The channel gives up only at the deadline; any other failure came before it.
  bool late = !status && std::chrono::steady_clock::now() >= deadline;
  if (late || watch.cancelled()) {
    (*ch)->close();
    if (framed.pid > 0 && kill) kill(runctl::killCommand(framed.pid));
    return {framed.output, watch.cancelled() ? errCancelled : deadlineMessage(limits.deadline)};
  }
  if (!status) return {framed.output, status.error()};
  if (*status != 0) {
    return {framed.output, "ssh: process exited with status " + std::to_string(*status)};
  }
  return {framed.output, ""};
}

// Stopping a command takes a moment; a server that does not answer that is given up on.
constexpr RunLimits kKillLimits{std::chrono::seconds(15), false};

Killer plainKiller(const std::shared_ptr<Client>& client) {
  return [client](const std::string& k) { run(client, k, nullptr, kKillLimits, nullptr); };
}

}  // namespace

RunResult runOn(const std::shared_ptr<Client>& client, const std::string& command,
                const RunLimits& limits) {
  return run(client, command, nullptr, limits, plainKiller(client));
}

RunResult runOnStdin(const std::shared_ptr<Client>& client, const std::string& command,
                     const std::string& input, const RunLimits& limits) {
  return run(client, command, &input, limits, plainKiller(client));
}

bool isRootOn(const std::shared_ptr<Client>& client) {
  auto r = runOn(client, "id -u", kProbeLimits);
  return r.ok() && text::trimSpace(r.output) == "0";
}

privMode detectPriv(const std::shared_ptr<Client>& client, const std::string& password) {
  if (!client) return privNone;
  if (isRootOn(client)) return privRoot;
  auto nopass = runOn(client, "sudo -n bash -c true 2>/dev/null && echo __OK__", kProbeLimits);
  if (nopass.ok() && nopass.output.find("__OK__") != std::string::npos) return privSudoNoPassword;
  if (!password.empty()) {
    auto withPass = runOnStdin(client, "sudo -S -p '' bash -c true 2>/dev/null && echo __OK__",
                               password + "\n", kProbeLimits);
    if (withPass.ok() && withPass.output.find("__OK__") != std::string::npos) {
      return privSudoPassword;
    }
  }
  return privNone;
}

namespace {

// sudo talks on standard error of its own accord (a host name that does not resolve, lecture
// texts, a retried password), and callers parse what the command printed. So the command's
// standard error joins its standard output inside, and sudo's own standard error is dropped
// outside; whether sudo let the command run at all shows in the exit status.
std::string sudoBody(const std::string& command) {
  return shSingleQuote("exec </dev/null 2>&1\n" + command);
}

PrivCtx context(sshSession& s, bool withPort) {
  PrivCtx ctx;
  bool known = false;
  int port = 0;
  {
    MutexLock lock(s.mu);
    ctx.client = s.client;
    ctx.password = s.password;
    ctx.mode = s.priv;
    known = s.privKnown;
    port = s.remotePanelPort;
    ctx.changeMu = s.changeMu;
  }
  if (withPort && port >= 1 && port <= 65535) ctx.panelPort = port;
  if (!ctx.client) return PrivCtx{};
  if (known) return ctx;
  ctx.mode = detectPriv(ctx.client, ctx.password);
  if (ctx.mode != privNone || !ctx.client->closed()) {
    MutexLock lock(s.mu);
    if (s.client == ctx.client) {
      s.priv = ctx.mode;
      s.privKnown = true;
    }
  }
  return ctx;
}

}  // namespace

PrivCtx privCtx(sshSession& s) {
  return context(s, false);
}
PrivCtx privCtxPort(sshSession& s) {
  return context(s, true);
}

ServerChange::ServerChange(sshSession& s) : ctx_(privCtxPort(s)) {
  if (ctx_.changeMu) lock_ = std::unique_lock(*ctx_.changeMu);
}

RunResult runPriv(const std::shared_ptr<Client>& client, privMode mode, const std::string& password,
                  const std::string& command, const RunLimits& limits) {
  // Processes that run as root are stopped as root.
  Killer kill = [=](const std::string& k) { runPriv(client, mode, password, k, kKillLimits); };
  std::string input = password + "\n";
  switch (mode) {
    case privRoot:
      return run(client, command, nullptr, limits, kill);
    case privSudoNoPassword:
      return run(client, "sudo -n bash -c " + sudoBody(command) + " 2>/dev/null", nullptr, limits,
                 kill);
    case privSudoPassword:
      return run(client, "sudo -S -p '' bash -c " + sudoBody(command) + " 2>/dev/null", &input,
                 limits, kill);
    default:
      return {"", errNoPriv};
  }
}

RunResult runMaybePriv(const std::shared_ptr<Client>& client, privMode mode,
                       const std::string& password, const std::string& command,
                       const RunLimits& limits) {
  if (mode == privNone) return runOn(client, command, limits);
  return runPriv(client, mode, password, command, limits);
}

std::string parseKV(const std::string& output, const std::string& key) {
  for (const auto& piece : text::split(output, '\n')) {
    std::string line = text::trimSpace(piece);
    if (line.rfind(key, 0) == 0) return text::trimSpace(line.substr(key.size()));
  }
  return "";
}

std::string shSingleQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace kestrava::ssh
