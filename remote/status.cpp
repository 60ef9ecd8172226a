#include "remote/status.h"

#include "platform/text.h"
#include "remote/layout.h"
#include "remote/server_job.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

// The rest of `line` after `prefix`, when it starts with it.
bool after(const std::string& line, std::string_view prefix, std::string& rest) {
  if (line.rfind(prefix, 0) != 0) return false;
  rest = line.substr(prefix.size());
  return true;
}

void fillPrivilege(ssh::privMode mode, RemoteStatus& st) {
  switch (mode) {
    case ssh::privRoot:
      st.isRoot = true;
      st.privileged = true;
      st.privMethod = "root";
      break;
    case ssh::privSudoNoPassword:
      st.privileged = true;
      st.privMethod = "sudo";
      break;
    case ssh::privSudoPassword:
      st.privileged = true;
      st.privMethod = "sudo (mật khẩu)";
      break;
    default:
      break;
  }
}

// How the last install or uninstall ended is told once: an account that can write the job's
// record marks it as shown (one that cannot keeps seeing it).
void reportJob(const ssh::PrivCtx& ctx, const JobRecord& rec, RemoteStatus& st) {
  st.lastJob = jobReport(rec);
  if (!st.lastJob || st.lastJob->state == "running" || ctx.mode == ssh::privNone) return;
  ssh::runPriv(ctx.client, ctx.mode, ctx.password, jobSeenCommand(rec.id), ssh::kProbeLimits);
}

}  // namespace

std::string statusProbe(int panelPort) {
  // The panel test reads the kernel's listening sockets instead of connecting, and asks ss for
  // the port itself: a text match over its table would also take an IPv6 address whose last
  // group reads like the port ([fe80::8443]:22). Without ss, netstat's local-address column
  // must end in the port.
  const std::string port = std::to_string(panelPort);
  return "echo \"INSTALLED:$([ -x " + std::string(kEnginePath) +
         " ] && echo yes || echo no)\"; "
         "echo \"ACTIVE:$(systemctl is-active kestrava 2>/dev/null)\"; "
         "echo \"VERSION:$(cat " +
         kInstalledVersionFile +
         " 2>/dev/null | head -n1)\"; "
         "echo \"PANEL:$(if command -v ss >/dev/null 2>&1; then ss -Hltn 'sport = :" +
         port + "' 2>/dev/null; else netstat -ltn 2>/dev/null | awk '$4 ~ /[:.]" + port +
         "$/'; fi | grep -q . && echo yes || echo no)\"";
}

void parseStatusOutput(const std::string& output, RemoteStatus& st) {
  for (const auto& piece : text::split(output, '\n')) {
    std::string line = text::trimSpace(piece);
    std::string rest;
    if (after(line, "INSTALLED:", rest)) {
      st.installed = rest == "yes";
    } else if (after(line, "ACTIVE:", rest)) {
      st.active = rest == "active";
    } else if (after(line, "VERSION:", rest)) {
      st.version = rest;
    } else if (after(line, "PANEL:", rest)) {
      st.panelActive = rest == "yes";
    }
  }
}

RemoteStatus remoteStatus(ssh::sshSession& s) {
  RemoteStatus st;
  auto ctx = ssh::privCtxPort(s);
  if (!ctx.client) {
    st.message = "Chưa kết nối SSH.";
    return st;
  }
  auto r =
      ssh::runOn(ctx.client, statusProbe(ctx.panelPort) + "; " + jobProbe(), ssh::kProbeLimits);
  if (!r.ok() && text::trimSpace(r.output).empty()) {
    st.message = "Không chạy được lệnh trên VPS: " + r.error;
    return st;
  }
  st.reachable = true;
  parseStatusOutput(r.output, st);
  fillPrivilege(ctx.mode, st);
  reportJob(ctx, parseJobProbe(r.output), st);
  return st;
}

}  // namespace kestrava::remote
