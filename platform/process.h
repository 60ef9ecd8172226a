#pragma once
// Processes the manager starts and stops: the detached gateway engine, kills by process tree
// and by image name, and short hidden tool runs whose output is captured.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kestrava::process {

// Starts `exe` with `args` in `workDir`, without a console and with its standard streams on the
// null device. The process is not a child that anyone waits for: it outlives the manager and
// leaves no zombie behind. Returns its process number, or why it could not start.
Result<int> launchDetached(const std::string& exe, const std::vector<std::string>& args,
                           const std::string& workDir);

// Forcibly ends the process and all of its descendants. Fails when there is no such process
// or it could not be ended.
Result<> killTree(int pid);

// Forcibly ends every process (with its descendants) whose image name is `imageName`, except
// the calling process. Fails when none was found.
Result<> killByImage(const std::string& imageName);

// The image name (executable file name) of a running process; none when it does not exist.
std::optional<std::string> imageName(int pid);

// True when `pid` names a live process whose image name is `imageName`. A process number can be
// reused by an unrelated program once the original has ended, so a kill by a remembered number
// checks this first.
bool hasImageName(int pid, const std::string& imageName);

struct ToolRun {
  int exitCode = 0;
  std::string output;  // standard output and standard error together
};

// How long a tool may take before it is ended: firewall and kill tools answer within seconds,
// and a hung one must not hold the caller (and the window's button) for ever.
inline constexpr std::chrono::milliseconds kToolLimit{30000};

// Runs a tool (found on PATH when the name has no folder) with each argument passed as one
// word, hidden, and waits for it. Fails when it cannot be started, or when it has not ended
// within `limit` (it is then ended, with whatever it started); the exit code is reported as it
// is.
Result<ToolRun> runHidden(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit = kToolLimit);

// The failure text of a tool that did not end in time.
inline std::string toolTimeoutText(const std::string& program, std::chrono::milliseconds limit) {
  return "\"" + program + "\" không trả lời sau " + std::to_string((limit.count() + 999) / 1000) +
         " giây";
}

}  // namespace kestrava::process
