#include "remote/server_job.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/base64.h"
#include "platform/clock_text.h"
#include "platform/text.h"
#include "remote/layout.h"
#include "remote/update_request.h"
#include "remote/updater_run.h"

namespace kestrava::remote {

namespace {

const std::string kRec = kJobRecord;

// The value of `key` in the job record, last one written (the record only ever grows).
std::string recordValue(const std::string& key) {
  return "$(sed -n 's/^" + key + "=//p' " + kRec + " | tail -n 1)";
}

// The record is still this job's (a later job replaces it).
std::string sameJob(const std::string& id) {
  return "[ \"" + recordValue("id") + "\" = '" + id + "' ]";
}

// The PC's own clock time, as the user reads it.
std::string localText(long long epoch) {
  return clocktext::format(static_cast<std::time_t>(epoch), clocktext::Zone::local,
                           "%H:%M %d/%m/%Y");
}

// The job script: takes the lock for its whole life (the start command hands it over by ending),
// writes its output to the log and its end to the record. The body runs in a subshell without
// the lock's descriptor, so nothing it leaves behind holds the lock.
std::string jobScript(const std::string& body) {
  return std::string("exec 9>>") + kJobLock +
         "\n"
         "flock -w 60 9 || exit 1\n"
         "exec </dev/null >>" +
         kJobLog + " 2>&1\nprintf 'pid=%s\\n' \"$$\" >>" + kRec +
         "\n"
         "LC_ALL=C\nexport LC_ALL\numask 022\n(\n" +
         body + "\n) 9>&-\ns=$?\nprintf 'exit=%s\\nended=%s\\n' \"$s\" \"$(date +%s)\" >>" + kRec +
         "\nexit \"$s\"\n";
}

// Splits the wait command's output into the log and its final "JOBEND:" word; none when the
// output stopped before it (the connection went).
std::optional<std::string> takeEnd(std::string& output) {
  const std::string tag = "\nJOBEND:";
  size_t at = output.rfind(tag);
  if (at == std::string::npos) return std::nullopt;
  std::string how = text::trimSpace(output.substr(at + tag.size()));
  output.erase(at);
  return how;
}

const std::string kStoppedError = "thao tác đã bị dừng trên VPS trước khi xong.";
const std::string kLostError =
    "thao tác trên VPS đã dừng giữa chừng (VPS khởi động lại hoặc tiến trình bị dừng).";

}  // namespace

long long probeNumber(const std::string& s) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoll(s);
}

std::string utcText(long long epoch) {
  if (epoch <= 0) return "";
  return rfc3339UTC(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(epoch)));
}

void forEachProbeValue(const std::string& output, std::string_view prefix,
                       const std::function<void(const std::string&, const std::string&)>& take) {
  for (const auto& piece : text::split(output, '\n')) {
    std::string line = text::trimSpace(piece);
    if (line.rfind(prefix, 0) != 0) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    take(line.substr(prefix.size(), eq - prefix.size()), line.substr(eq + 1));
  }
}

std::string jobProbe() {
  return "if [ -f " + kRec + " ]; then sed 's/^/JOB_/' " + kRec + "; p=" + recordValue("pid") +
         "; a=no; if [ -n \"$p\" ] && tr '\\0' ' ' </proc/\"$p\"/cmdline 2>/dev/null | "
         "grep -q " +
         kJobScript +
         "; then a=yes; fi; echo \"JOB_alive=$a\"; "
         "echo \"JOB_bootnow=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)\"; "
         "echo \"JOB_now=$(date +%s)\"; fi";
}

JobRecord parseJobProbe(const std::string& output) {
  JobRecord r;
  std::string boot;
  std::string bootNow;
  forEachProbeValue(output, "JOB_", [&](const std::string& key, const std::string& value) {
    if (key == "id") r.id = value;
    if (key == "op") r.op = value;
    if (key == "started") r.started = probeNumber(value);
    if (key == "ended") r.ended = probeNumber(value);
    if (key == "exit") {
      r.exited = !value.empty() && value.size() < 4 &&
                 value.find_first_not_of("0123456789") == std::string::npos;
      r.exitCode = r.exited ? std::stoi(value) : 0;
    }
    if (key == "stopped") r.stopped = value;
    if (key == "seen") r.seen = true;
    if (key == "pid") r.hasPid = true;
    if (key == "alive") r.alive = value == "yes";
    if (key == "boot") boot = value;
    if (key == "bootnow") bootNow = value;
    if (key == "now") r.now = probeNumber(value);
  });
  r.sameBoot = !boot.empty() && boot == bootNow;
  return r;
}

std::string jobState(const JobRecord& r) {
  if (r.id.empty()) return "";
  if (r.exited) return r.exitCode == 0 ? "ok" : "failed";
  if (r.stopped == "cancel") return "cancelled";
  if (r.stopped == "deadline") return "timeout";
  if (r.alive) return "running";
  // Started a moment ago and not yet past its lock.
  if (!r.hasPid && r.sameBoot && r.now - r.started < 90) return "running";
  return "interrupted";
}

std::string jobOpName(const std::string& op) {
  if (op == kJobUninstall) return "gỡ cài đặt";
  if (op == kJobUpdate) return "cập nhật";
  return "cài đặt/cập nhật";
}

std::string jobMessage(const std::string& op, const std::string& state, long long started,
                       long long ended, int exitCode) {
  const std::string name = jobOpName(op);
  const std::string when = localText(started);
  if (state == "running") return "Đang " + name + " Kestrava trên VPS (bắt đầu lúc " + when + ").";
  std::string head = "Lần " + name + " Kestrava bắt đầu lúc " + when;
  std::string at = ended > 0 ? " lúc " + localText(ended) : "";
  if (state == "ok") return head + " đã hoàn tất thành công" + at + ".";
  if (state == "failed") {
    return head + " đã thất bại" + at + " (mã lỗi " + std::to_string(exitCode) + "). " +
           (op == kJobUpdate ? "Bấm 'Xem log cập nhật' để xem chi tiết."
                             : "Hãy thử lại hoặc xem nhật ký dịch vụ.");
  }
  if (state == "cancelled") {
    return head + " đã bị hủy theo yêu cầu và được dừng trên VPS" + at + ".";
  }
  if (state == "timeout") {
    return head + " đã bị dừng trên VPS vì quá thời gian cho phép" + at + ".";
  }
  return head + " đã dừng giữa chừng (VPS khởi động lại hoặc tiến trình bị dừng). Hãy thử lại.";
}

std::optional<ServerJob> jobReport(const JobRecord& r) {
  std::string state = jobState(r);
  if (state.empty() || (state != "running" && r.seen)) return std::nullopt;
  ServerJob j;
  j.operation = r.op == kJobUninstall ? kJobUninstall : kJobInstall;
  j.state = state;
  j.startedAt = utcText(r.started);
  if (state != "running") j.endedAt = utcText(r.ended);
  j.message = jobMessage(j.operation, state, r.started, r.ended, r.exitCode);
  return j;
}

std::string jobStartCommand(const std::string& id, const std::string& op, const std::string& body) {
  const std::string unit = std::string(kJobUnitPrefix) + "-" + id;
  const std::string dir = kJobDir;
  // The lock says whether a job runs: its holder is the job itself (or a start like this one).
  // A systemd unit is what outlives every SSH session clean-up; without systemd as init the job
  // is a session of its own, which the end of the SSH session leaves alone.
  return "umask 077; mkdir -p " + dir + " && chown 0:0 " + dir + " && chmod 0755 " + dir +
         " || { echo 'Không tạo được thư mục " + dir + " trên VPS.'; exit 1; }; exec 9>>" +
         kJobLock + " || exit 1; if ! flock -n 9; then echo \"JOB_RUNNING=" + recordValue("op") +
         " " + recordValue("id") + "\"; exit 0; fi; rm -f " + kJobScript + " " + kJobDownload +
         "; printf '%s' '" + base64::encode(jobScript(body)) + "' | base64 -d >" + kJobScript +
         " || exit 1; : >" + kJobLog + "; printf 'id=%s\\nop=%s\\nstarted=%s\\nboot=%s\\n' '" + id +
         "' '" + op + "' \"$(date +%s)\" \"$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)\" >" +
         kRec + ".new && chmod 0644 " + kRec + ".new && mv -f " + kRec + ".new " + kRec +
         " || exit 1; if [ \"$(cat /proc/1/comm 2>/dev/null)\" = systemd ] && "
         "command -v systemd-run >/dev/null 2>&1 && systemd-run --quiet --collect --unit=" +
         unit + " -p TimeoutStopSec=15 /bin/sh " + kJobScript +
         " 9>&- >/dev/null 2>&1; then echo 'unit=" + unit + ".service' >>" + kRec +
         "; else setsid /bin/sh " + kJobScript +
         " </dev/null >/dev/null 2>&1 9>&- & fi; echo 'JOB_STARTED=" + id + "'";
}

std::string jobWaitCommand(const std::string& id) {
  // Passes on what the log gains, every half second, until the record shows the end or the
  // job's process is gone (dead, or a zombie that nobody reaps: `tail --pid` would wait for that
  // one forever).
  const std::string log = kJobLog;
  return sameJob(id) +
         " || { printf '\\nJOBEND:lost\\n'; exit 0; }; i=0; while ! grep -q '^pid=' " + kRec +
         " && ! grep -q '^exit=' " + kRec +
         "; do i=$((i + 1)); [ $i -gt 300 ] && break; sleep 0.2; done; p=" + recordValue("pid") +
         "; o=0; d=; while :; do if grep -q '^exit=' " + kRec + " || grep -q '^stopped=' " + kRec +
         "; then d=1; elif [ -z \"$p\" ] || ! kill -0 \"$p\" 2>/dev/null || "
         "grep -q '^State:[[:space:]]*Z' /proc/\"$p\"/status 2>/dev/null; then d=1; fi; n=$(wc -c "
         "<" +
         log + "); if [ \"$n\" -gt \"$o\" ]; then tail -c +$((o + 1)) " + log +
         " | head -c $((n - o)); o=$n; fi; [ -n \"$d\" ] && break; sleep 0.5; done; e=" +
         recordValue("exit") +
         "; if [ -n \"$e\" ]; then printf '\\nJOBEND:%s\\n' \"$e\"; elif grep -q '^stopped=' " +
         kRec + "; then printf '\\nJOBEND:stopped\\n'; else printf '\\nJOBEND:lost\\n'; fi";
}

std::string jobStopCommand(const std::string& id, const std::string& why) {
  const std::string p = "\"$p\"";
  return sameJob(id) + " || exit 0; grep -q '^exit=' " + kRec +
         " && exit 0; u=" + recordValue("unit") + "; p=" + recordValue("pid") +
         "; if [ -n \"$u\" ]; then systemctl stop \"$u\" 2>/dev/null; "
         "elif [ -n \"$p\" ]; then kill -TERM -- -" +
         p + " 2>/dev/null; pkill -TERM -s " + p + " 2>/dev/null; sleep 1; kill -KILL -- -" + p +
         " 2>/dev/null; pkill -KILL -s " + p + " 2>/dev/null; fi; grep -q '^exit=' " + kRec +
         " || printf 'stopped=%s\\nended=%s\\n' '" + why + "' \"$(date +%s)\" >>" + kRec + "; true";
}

std::string jobSeenCommand(const std::string& id) {
  return sameJob(id) + " && printf 'seen=%s\\n' \"$(date +%s)\" >>" + kRec + "; true";
}

namespace {

// Ids are ours ("KSTRV" and hex digits); one read back from the server goes into commands only
// when it has that shape.
bool validId(const std::string& id) {
  return !id.empty() && id.size() <= 40 &&
         id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") ==
             std::string::npos;
}

}  // namespace

JobRun followJob(const ssh::PrivCtx& ctx, const std::string& id, const ssh::RunLimits& limits) {
  JobRun out;
  out.id = id;
  auto priv = [&](const std::string& cmd, const ssh::RunLimits& l) {
    return ssh::runPriv(ctx.client, ctx.mode, ctx.password, cmd, l);
  };
  auto w = priv(jobWaitCommand(id), limits);
  auto end = takeEnd(w.output);
  bool late = w.error == ssh::deadlineMessage(limits.deadline);
  if (w.error == ssh::errCancelled || late) {
    priv("(" + jobStopCommand(id, late ? "deadline" : "cancel") + "); " + jobSeenCommand(id),
         ssh::kServiceLimits);
    out.result = {w.output, w.error};
    return out;
  }
  if (!end) {
    out.linkLost = true;
    out.result = {w.output, w.error.empty() ? kLostError : w.error};
    return out;
  }
  // The user reads this end in the answer: the next status need not tell it again.
  priv(jobSeenCommand(id), ssh::kProbeLimits);
  out.result.output = w.output;
  if (*end == "stopped") {
    out.result.error = kStoppedError;
  } else if (*end == "lost" || end->empty() ||
             end->find_first_not_of("0123456789") != std::string::npos || end->size() > 3) {
    out.result.error = kLostError;
  } else if (*end != "0") {
    out.result.error = "ssh: process exited with status " + *end;
  }
  return out;
}

JobRun runJob(const ssh::PrivCtx& ctx, const std::string& op, const std::string& body,
              const ssh::RunLimits& limits,
              const std::function<std::optional<std::string>()>& prepare) {
  JobRun out;
  // A job of this kind that runs already (a window closed during it) is followed, not doubled;
  // the checks before a new one are not repeated for it.
  auto probe = ssh::runOn(ctx.client, jobProbe(), ssh::kProbeLimits);
  if (!probe.ok()) {
    out.result = {probe.output, probe.error};
    return out;
  }
  auto rec = parseJobProbe(probe.output);
  std::string id;
  if (jobState(rec) == "running" && validId(rec.id)) {
    if (rec.op != op) {
      out.busyOp = rec.op;
      return out;
    }
    id = rec.id;
  } else {
    if (prepare) {
      if (auto stop = prepare()) {
        out.refused = *stop;
        return out;
      }
    }
    id = ssh::runctl::newMarker();
    auto st = ssh::runPriv(ctx.client, ctx.mode, ctx.password, jobStartCommand(id, op, body),
                           ssh::kServiceLimits);
    if (!st.ok()) {
      out.result = {st.output, st.error};
      return out;
    }
    std::string running = ssh::parseKV(st.output, "JOB_RUNNING=");
    if (!running.empty()) {
      auto blank = running.find(' ');
      std::string runningOp = running.substr(0, blank);
      std::string runningId = blank == std::string::npos ? "" : running.substr(blank + 1);
      if (runningOp != op || !validId(runningId)) {
        out.busyOp = runningOp;
        return out;
      }
      id = runningId;
    } else if (ssh::parseKV(st.output, "JOB_STARTED=") != id) {
      out.result = {st.output, "không khởi chạy được thao tác trên VPS."};
      return out;
    }
  }
  return followJob(ctx, id, limits);
}

namespace {

// Waits until the session has its connection back after `lost` dropped: false when it gave up,
// the user disconnected or connected elsewhere (`generation` moved), or `until` passed.
bool connectionBack(ssh::sshSession& s, uint64_t generation,
                    const std::shared_ptr<ssh::Client>& lost,
                    std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(s.mu);
      if (s.generation != generation) return false;
      if (s.client && s.client != lost && !s.client->closed()) return true;
      if (!s.client && !s.reconnecting) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

}  // namespace

JobRun runJobOnSession(ssh::sshSession& s, const std::string& op, const std::string& body,
                       const ssh::RunLimits& limits, const SessionPrepare& prepare) {
  auto until = std::chrono::steady_clock::now() + limits.deadline;
  JobRun out;
  uint64_t generation = 0;
  std::shared_ptr<ssh::Client> used;
  {
    ssh::ServerChange change(s);
    const auto& ctx = change.ctx();
    if (ctx.mode == ssh::privNone) {
      out.refused = ssh::noPrivMessage;
      return out;
    }
    {
      std::lock_guard lock(s.mu);
      generation = s.generation;
    }
    used = ctx.client;
    std::function<std::optional<std::string>()> check;
    if (prepare) check = [&] { return prepare(ctx); };
    out = runJob(ctx, op, body, limits, check);
  }
  // The link came back by itself while the job went on: follow it again, within what is left of
  // the deadline.
  while (out.linkLost && !out.id.empty() && connectionBack(s, generation, used, until)) {
    auto left =
        std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
    if (left.count() < 1) break;
    ssh::ServerChange change(s);
    const auto& ctx = change.ctx();
    if (!ctx.client || ctx.mode == ssh::privNone) break;
    used = ctx.client;
    out = followJob(ctx, out.id, ssh::RunLimits{left, limits.cancellable});
  }
  return out;
}

ssh::SSHResult jobResult(const JobRun& job, const std::string& failPrefix,
                         const std::string& okMessage, size_t keep) {
  if (job.refused) return ssh::failResult(*job.refused);
  if (!job.busyOp.empty()) {
    return ssh::failResult("Trên VPS đang có một lần " + jobOpName(job.busyOp) +
                           " khác chạy. Hãy đợi nó xong rồi thử lại.");
  }
  const auto& r = job.result;
  std::string out = text::tail(r.output, keep);
  if (job.linkLost) {
    return ssh::failResult(failPrefix + "mất kết nối tới VPS (" + r.error +
                               "). Thao tác vẫn tiếp tục trên VPS; kết quả sẽ hiện khi kết nối "
                               "lại.",
                           out);
  }
  if (!r.ok()) return ssh::failResult(failPrefix + r.error, out);
  return ssh::okResult(okMessage, out);
}

}  // namespace kestrava::remote
