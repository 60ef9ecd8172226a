#pragma once
// What the install script needs from the server, checked before it runs, so that the user
// reads what is missing instead of an install that stops half way: systemd as the init
// system, curl or wget, a processor the distribution has packages for, room under /opt, and no
// other installer holding the package manager's lock (waited for, with progress, for a while).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ssh/runner.h"

namespace kestrava::remote {

struct PreflightReport {
  bool systemd = false;
  bool curl = false;
  bool wget = false;
  std::string arch;       // as uname -m prints it
  long long freeKB = -1;  // available under /opt (or / when /opt does not exist yet); -1 unknown
  bool dpkgBusy = false;
};

// Free space the engine, its companion and a download beside them take, with room to spare.
inline constexpr long long kInstallNeedsKB = 200 * 1024;

// One command that prints every reading as a KEY:value line.
std::string preflightCommand();
PreflightReport parsePreflight(const std::string& output);
// What stops the install, one Vietnamese sentence each; empty when nothing does. The dpkg lock is
// not among them (it is waited for).
std::vector<std::string> preflightProblems(const PreflightReport& r);

struct PreflightWait {
  std::chrono::seconds lockLimit{300};
  std::chrono::seconds poll{5};
};

// Runs the checks with root rights; while another installer holds the package manager's lock,
// tells `progress` and checks again, up to the limit. The failure message to show, or none when
// the install may go ahead.
std::optional<std::string> runPreflight(const ssh::PrivCtx& ctx,
                                        const std::function<void(const std::string&)>& progress,
                                        const PreflightWait& wait = {});

}  // namespace kestrava::remote
