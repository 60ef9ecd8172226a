#pragma once
// The last run of the server's own updater (the unit that acts on the update request), as
// systemd keeps it: the updater, not the manager, does the update, detached from any SSH
// connection, so the manager learns how it went from the unit's state, never from the updater's
// own result file, whose content is the updater's business. systemd forgets the run at the next
// boot; until then the next status tells how it ended, once.
#include <optional>
#include <string>

#include "remote/records.h"

namespace kestrava::remote {

inline constexpr const char* kJobUpdate = "update";

struct UpdaterRun {
  std::string invocation;  // systemd's id of the run; empty when the unit never ran this boot
  std::string activeState;
  std::string result;  // systemd's: "success", "exit-code", "signal", "timeout"…
  int exitStatus = 0;
  long long started = 0;  // Unix seconds, from the run's monotonic times and the server's clock
  long long ended = 0;
  bool seen = false;  // a manager has shown this run's end to the user
};

// A shell text that any account may run; its lines start with "UPD_".
std::string updaterProbe();
// Reads updaterProbe's lines out of a larger output.
UpdaterRun parseUpdaterProbe(const std::string& output);
// The run as the status reports it: running, or ended and not yet shown.
std::optional<ServerJob> updaterReport(const UpdaterRun& run);
// Marks the run's end as shown (root rights).
std::string updaterSeenCommand(const std::string& invocation);

}  // namespace kestrava::remote
