#include "remote/updater_run.h"

#include "remote/layout.h"
#include "remote/server_job.h"

namespace kestrava::remote {

namespace {

// /proc/uptime's seconds ("12345.67") in microseconds.
long long uptimeMicros(const std::string& s) {
  size_t dot = s.find('.');
  long long whole = probeNumber(s.substr(0, dot));
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1, 6);
  frac.resize(6, '0');
  return whole * 1000000 + probeNumber(frac);
}

// A monotonic time of this boot (microseconds) on the server's wall clock.
long long wallSeconds(long long monoMicros, long long uptimeNow, long long now) {
  if (monoMicros <= 0 || uptimeNow <= 0 || now <= 0) return 0;
  return now - (uptimeNow - monoMicros) / 1000000;
}

std::string runState(const UpdaterRun& r) {
  if (r.invocation.empty() || r.started == 0) return "";
  if (r.activeState == "activating" || r.activeState == "deactivating" ||
      r.activeState == "reloading") {
    return "running";
  }
  if (r.result == "success") return "ok";
  if (r.result == "timeout") return "timeout";
  if (r.result == "signal" || r.result == "core-dump" || r.result == "watchdog") {
    return "interrupted";
  }
  return "failed";
}

}  // namespace

std::string updaterProbe() {
  return std::string(
             "systemctl show -p LoadState -p InvocationID -p ActiveState -p Result "
             "-p ExecMainStatus -p ExecMainStartTimestampMonotonic "
             "-p ExecMainExitTimestampMonotonic ") +
         kUpdaterUnit +
         " 2>/dev/null | sed 's/^/UPD_/'; echo \"UPD_uptime=$(cut -d' ' -f1 /proc/uptime)\"; "
         "echo \"UPD_now=$(date +%s)\"; echo \"UPD_seen=$(cat " +
         kUpdaterSeen + " 2>/dev/null)\"";
}

UpdaterRun parseUpdaterProbe(const std::string& output) {
  UpdaterRun r;
  long long startMono = 0;
  long long exitMono = 0;
  long long uptime = 0;
  long long now = 0;
  std::string seen;
  bool loaded = false;
  forEachProbeValue(output, "UPD_", [&](const std::string& key, const std::string& value) {
    if (key == "LoadState") loaded = value == "loaded";
    if (key == "InvocationID") r.invocation = value;
    if (key == "ActiveState") r.activeState = value;
    if (key == "Result") r.result = value;
    if (key == "ExecMainStatus") r.exitStatus = static_cast<int>(probeNumber(value) & 0xff);
    if (key == "ExecMainStartTimestampMonotonic") startMono = probeNumber(value);
    if (key == "ExecMainExitTimestampMonotonic") exitMono = probeNumber(value);
    if (key == "uptime") uptime = uptimeMicros(value);
    if (key == "now") now = probeNumber(value);
    if (key == "seen") seen = value;
  });
  // Where the updater is not installed systemd still answers, for a unit it could not find.
  if (!loaded) return {};
  r.started = wallSeconds(startMono, uptime, now);
  r.ended = wallSeconds(exitMono, uptime, now);
  r.seen = !r.invocation.empty() && seen == r.invocation;
  return r;
}

std::optional<ServerJob> updaterReport(const UpdaterRun& run) {
  std::string state = runState(run);
  if (state.empty() || (state != "running" && run.seen)) return std::nullopt;
  ServerJob j;
  j.operation = kJobUpdate;
  j.state = state;
  j.startedAt = utcText(run.started);
  if (state != "running") j.endedAt = utcText(run.ended);
  j.message = jobMessage(kJobUpdate, state, run.started, run.ended, run.exitStatus);
  return j;
}

std::string updaterSeenCommand(const std::string& invocation) {
  // systemd's ids are 32 hex digits; anything else is not written into a command.
  if (invocation.empty() || invocation.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return "true";
  }
  return "umask 022; mkdir -p " + std::string(kJobDir) + " && printf '%s\\n' " + invocation + " >" +
         kUpdaterSeen;
}

}  // namespace kestrava::remote
