#pragma once
// Starting one service process the way the service manager does: a session of its own, the
// output into the journal's pipe, /home and /root hidden under ProtectHome=, the unit's
// account, then exec. A step that fails is reported through `reportFd` and ends the child with
// systemd's exit status for that step (203/EXEC, 217/USER, ...).
#include <sys/types.h>

#include <string>
#include <vector>

namespace sysd {

struct SpawnRequest {
  std::string exe;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string workingDirectory;
  std::string protectHome = "no";
  bool switchUser = false;
  bool userMissing = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

struct SpawnReport {
  int step = 0;  // exit status of the failing step
  int err = 0;   // errno
};

// Forks the child; returns its pid, or -1 when fork itself failed.
pid_t spawnService(const SpawnRequest& r, int outFd, int reportFd);

// "EXEC" for 203 and so on, as systemd names its exit statuses.
std::string exitStatusName(int status);

// Resolves a program name without a slash on the manager's fixed search path.
std::string resolveExecutable(const std::string& name);

}  // namespace sysd
