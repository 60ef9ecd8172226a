#pragma once
// Installs and uninstalls run on the server as a job detached from the SSH connection, so that a
// link that dies or a window that closes never leaves the server half installed.
//
// Where systemd is init the job is a transient unit (systemd-run --collect), which no logout or
// session clean-up touches; elsewhere it is a session of its own (setsid). Either way it writes
// its output to the job log and its end (exit status, time) to the job record, both in the
// manager's root-owned folder (remote/layout.h). The manager follows the log over the connection
// while it has one and answers with the job's output and status as if it had run the command
// itself. Cancelling the call, or its deadline, stops the job on the server; losing the
// connection does not. The next status probe then tells how the job ended, once.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "remote/records.h"
#include "ssh/records.h"
#include "ssh/runner.h"
#include "ssh/session.h"

namespace kestrava::remote {

inline constexpr const char* kJobInstall = "install";
inline constexpr const char* kJobUninstall = "uninstall";

// The job record as the status probe reads it, with what the probe saw around it.
struct JobRecord {
  std::string id;
  std::string op;
  long long started = 0;
  long long ended = 0;
  bool exited = false;
  int exitCode = 0;
  std::string stopped;  // "cancel" or "deadline" when the manager stopped it
  bool seen = false;    // a manager has shown its end to the user
  bool hasPid = false;  // the job has started (taken its lock)
  bool alive = false;   // its process runs now, in this boot of the server
  bool sameBoot = false;
  long long now = 0;  // the server's clock when probed
};

// The probes' shared reading: each line of `output` that starts with `prefix` and holds "=",
// as its key (after the prefix) and value.
void forEachProbeValue(const std::string& output, std::string_view prefix,
                       const std::function<void(const std::string&, const std::string&)>& take);
// A decimal number a probe printed; 0 for anything else.
long long probeNumber(const std::string& s);
// Unix seconds as RFC 3339 UTC; empty for none.
std::string utcText(long long epoch);

// A shell text that any account may run: the record's lines and the liveness of its process,
// each line starting with "JOB_". Prints nothing when no job ever ran.
std::string jobProbe();
// Reads jobProbe's lines out of a larger output; an empty id when there were none.
JobRecord parseJobProbe(const std::string& output);
// How the record's job stands: "" (no job), "running", "ok", "failed", "cancelled", "timeout" or
// "interrupted".
std::string jobState(const JobRecord& r);
// What the status reports: a running job, or an ended one that nobody has been shown yet.
std::optional<ServerJob> jobReport(const JobRecord& r);

// Commands run with root rights. Start answers "JOB_STARTED=<id>", or "JOB_RUNNING=<op> <id>"
// when a job runs already (and starts nothing).
std::string jobStartCommand(const std::string& id, const std::string& op, const std::string& body);
// Prints the job's log from its beginning as it grows, then "JOBEND:<how>" where <how> is the
// exit status, "stopped" or "lost" (it ended without writing one).
std::string jobWaitCommand(const std::string& id);
// Ends the job's processes and records why ("cancel" or "deadline"), unless it ended already.
std::string jobStopCommand(const std::string& id, const std::string& why);
// Marks the job's end as shown.
std::string jobSeenCommand(const std::string& id);

struct JobRun {
  std::string id;  // the job followed; empty when none was
  // The job's log, and an error as the runner would give it for the same command run in the
  // channel ("ssh: process exited with status N"), or the cancel or deadline text.
  ssh::RunResult result;
  // The connection went before the job ended: it goes on on the server.
  bool linkLost = false;
  // Another kind of job runs on the server (its operation); nothing was started.
  std::string busyOp;
  // `prepare` stopped it with this message; nothing was started.
  std::optional<std::string> refused;
};

// Follows the job `id` (already started) until it ends, as runJob does after starting it.
JobRun followJob(const ssh::PrivCtx& ctx, const std::string& id, const ssh::RunLimits& limits);

// The checks before a new job, on the connection it will run on.
using SessionPrepare = std::function<std::optional<std::string>(const ssh::PrivCtx&)>;
// runJob on the session's connection as one server change; an account without rights is refused
// with noPrivMessage. When the connection drops while the job runs and the session gets it back
// by itself, the job is followed again on the new connection, within what is left of the
// deadline; the answer then tells how the job ended after all.
JobRun runJobOnSession(ssh::sshSession& s, const std::string& op, const std::string& body,
                       const ssh::RunLimits& limits, const SessionPrepare& prepare = {});

// The answer of a bound method for a job: `failPrefix` + the error (or the last line the job
// printed) on failure, `okMessage` on success, the log's last `keep` bytes as output.
ssh::SSHResult jobResult(const JobRun& job, const std::string& failPrefix,
                         const std::string& okMessage, size_t keep);

// Runs `body` (a shell text) as a detached job of kind `op` with root rights and waits for it
// within `limits`. A job of the same kind that runs already is followed instead of starting a
// second one; `prepare` runs only before a new job starts and may stop it with a message.
JobRun runJob(const ssh::PrivCtx& ctx, const std::string& op, const std::string& body,
              const ssh::RunLimits& limits,
              const std::function<std::optional<std::string>()>& prepare = {});

// The Vietnamese sentence for a job that is running or ended: which operation, when, and how.
std::string jobMessage(const std::string& op, const std::string& state, long long started,
                       long long ended, int exitCode);
// The Vietnamese name of an operation ("cài đặt/cập nhật", "gỡ cài đặt").
std::string jobOpName(const std::string& op);

}  // namespace kestrava::remote
