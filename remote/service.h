#pragma once
// Installing, driving and removing the gateway's systemd service on the server, and reading its
// journals. Each operation is one command line through the session's runner.
#include <functional>
#include <string>

#include "ssh/records.h"
#include "ssh/runner.h"
#include "ssh/session.h"

namespace kestrava::remote {

// Downloads the install script whole into root's own file in the manager's folder (curl, else
// wget) and runs it with bash only when the download succeeded; the file is removed and the
// script's exit status becomes the command's. A script cut off mid-download thus never runs half.
std::string installCommand(const std::string& scriptURL);
// Bound method RemoteInstall; `distributionHost` is the setting ("host" or "host:port"). The
// server is checked first (remote/preflight.h); `progress` hears about waiting for it. The
// install runs as a job detached from the connection (remote/server_job.h).
ssh::SSHResult remoteInstall(ssh::sshSession& s, const std::string& distributionHost,
                             const std::function<void(const std::string&)>& progress = {});
// The same as a step of a larger change of the server, on its context.
ssh::SSHResult installEngine(const ssh::PrivCtx& ctx, const std::string& distributionHost,
                             const std::function<void(const std::string&)>& progress = {});

// "systemctl <action> kestrava" with root rights; `okMessage` on success.
ssh::SSHResult systemctl(ssh::sshSession& s, const std::string& action,
                         const std::string& okMessage);
// Bound methods RemoteStart, RemoteStop and RemoteRestart.
ssh::SSHResult remoteStart(ssh::sshSession& s);
ssh::SSHResult remoteStop(ssh::sshSession& s);
ssh::SSHResult remoteRestart(ssh::sshSession& s);

// The journal line count used for a requested one: 1..500 as asked, anything else 100.
int logLineCount(int requested);
// Bound methods RemoteLogs and RemoteUpdaterLog: through sudo when the account can.
ssh::SSHResult remoteLogs(ssh::sshSession& s, int lines);
ssh::SSHResult remoteUpdaterLog(ssh::sshSession& s);

std::string uninstallCommand(bool removeData);
// Bound method RemoteUninstall, as a detached job too.
ssh::SSHResult remoteUninstall(ssh::sshSession& s, bool removeData);

}  // namespace kestrava::remote
