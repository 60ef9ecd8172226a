#pragma once
// The one status probe of the server's gateway: installed, running, which version, and whether
// the panel port listens, all answered by one command on one channel.
#include <string>

#include "remote/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

// The probe's command text for a panel port.
std::string statusProbe(int panelPort);

// Fills installed, active, version and panelActive from the probe's output.
void parseStatusOutput(const std::string& output, RemoteStatus& st);

// Bound method RemoteStatus: runs the probe as the login account, never through sudo. It also
// tells how the last install or uninstall job (remote/server_job.h) or the updater's last run
// (remote/updater_run.h) went, once.
RemoteStatus remoteStatus(ssh::sshSession& s);

}  // namespace kestrava::remote
