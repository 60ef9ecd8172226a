#include "remote/status.h"

#include "platform/text.h"
#include "remote/layout.h"
#include "remote/server_job.h"
#include "remote/updater_run.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

// The probe's last line: the readings before it are whole.
constexpr const char* kProbeEnd = "STATUS_END";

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

// The later of the two, a running one first.
bool runsOrIsLater(const ServerJob& a, const ServerJob& b) {
  if ((a.state == "running") != (b.state == "running")) return a.state == "running";
  return a.startedAt > b.startedAt;
}

// How the last install, uninstall or update ended is told once: an account that can write the
// manager's folder marks what it showed (one that cannot keeps seeing it). When both a job and
// the updater ended unseen, the later is shown and both are marked: the earlier is old news.
void reportLastJob(const ssh::PrivCtx& ctx, const std::string& output, RemoteStatus& st) {
  JobRecord rec = parseJobProbe(output);
  UpdaterRun run = parseUpdaterProbe(output);
  auto job = jobReport(rec);
  auto update = updaterReport(run);
  if (job && update) {
    st.lastJob = runsOrIsLater(*job, *update) ? job : update;
  } else {
    st.lastJob = job ? job : update;
  }
  if (!st.lastJob || st.lastJob->state == "running" || ctx.mode == ssh::privNone) return;
  std::string seen;
  if (job && job->state != "running") seen = jobSeenCommand(rec.id);
  if (update && update->state != "running") {
    seen += (seen.empty() ? "" : "; ") + updaterSeenCommand(run.invocation);
  }
  ssh::runPriv(ctx.client, ctx.mode, ctx.password, seen, ssh::kProbeLimits);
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
  auto r = ssh::runOn(ctx.client,
                      statusProbe(ctx.panelPort) + "; " + jobProbe() + "; " + updaterProbe() +
                          "; echo " + kProbeEnd,
                      ssh::kProbeLimits);
  // A probe stopped half way (its deadline, a lost link) printed only part of the readings: the
  // rest would read as "not installed" or "stopped", so none of it is shown.
  if (!r.ok() && r.output.find(kProbeEnd) == std::string::npos) {
    st.message = "Không chạy được lệnh trên VPS: " + r.error;
    return st;
  }
  st.reachable = true;
  parseStatusOutput(r.output, st);
  fillPrivilege(ctx.mode, st);
  reportLastJob(ctx, r.output, st);
  return st;
}

}  // namespace kestrava::remote
