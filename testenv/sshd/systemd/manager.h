#pragma once
// The service manager's state: the units it has loaded (their configuration as of the last
// load or daemon-reload) and what runs for them. Every function is safe from any thread.
#include <sys/types.h>

#include <optional>
#include <string>

#include "unit_file.h"

namespace sysd {

struct Runtime {
  std::string active = "inactive";  // active, inactive, failed, activating, deactivating
  std::string sub = "dead";         // running, exited, waiting, dead, failed, start, auto-restart
  std::string result = "success";   // success, exit-code, signal, timeout
  pid_t mainPid = 0;
  long long since = 0;  // when `active` last changed, microseconds
  unsigned restarts = 0;
  int lastStatus = 0;  // exit status or signal of the last main process
  bool lastKilled = false;
  std::string cmdline;  // what the main process runs, for status
};

struct UnitView {
  Unit unit;
  Runtime rt;
  bool changedOnDisk = false;
};

// The unit as the manager sees it, loading it from disk when nothing is loaded yet. Empty when
// it is neither loaded nor on disk.
std::optional<UnitView> inspect(const std::string& name);

enum class StartResult { ok, notFound, badSetting, failed };
// Starts the unit; waits until a oneshot service has finished unless `wait` is false.
StartResult startUnit(const std::string& name, bool wait = true);

// Stops the unit and waits until its processes are gone. False when it is not loaded at all.
bool stopUnit(const std::string& name);

void daemonReload();
void resetFailed(const std::string& name);

// Starts the thread that reaps every child and orphan of the manager.
void startReaper();

}  // namespace sysd
