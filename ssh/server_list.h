#pragma once
// The server picker's bound methods over the saved servers (saved_servers.h), and the exposure
// choices that each saved server keeps for itself.
#include <optional>
#include <string>
#include <vector>

#include "ssh/records.h"
#include "ssh/saved_servers.h"

namespace kestrava::ssh {

struct sshSession;

// Most recently used first.
std::vector<SavedServerInfo> serverList();
SSHResult serverRename(const std::string& id, const std::string& label);
// The saved secret goes with the server; its trusted host key stays unless `forgetHostKey`.
SSHResult serverForget(const std::string& id, std::optional<bool> forgetHostKey);
// The same answers as SSHConnect ("NEEDS_TRUST" included), with the saved secret.
SSHResult serverConnect(sshSession& s, const std::string& id);

// The choices kept for this login, when it is a saved server that has some.
std::optional<ServerExposure> serverExposure(const std::string& host, int port,
                                             const std::string& user);
// False when this login is not a saved server (nothing was written).
Result<bool> setServerExposure(const std::string& host, int port, const std::string& user,
                               const ServerExposure& choice);

}  // namespace kestrava::ssh
