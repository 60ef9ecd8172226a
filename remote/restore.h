#pragma once
// Restoring a backup archive (remote/backup_archive.h) onto the connected server, which may be a
// new one. The archive is checked whole on this PC before the server is touched. On the server
// one script does the swap so that a dropped connection cannot leave it half done: the current
// data folder and drop-in are kept aside in a dated folder under kRootDir, the archive's
// are put in place for the service account, and the service must come up with its panel
// listening; otherwise the kept state goes back and the service is started again.
#include <string>
#include <vector>

#include "local/gateway_config.h"
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

// The privileged script: checks the uploaded payload's SHA-256, unpacks it, swaps it in and
// checks the service, or rolls back. `keepDir` is where the current state goes.
std::string restoreCommand(const std::string& upload, const std::string& sha256, int panelPort,
                           const std::string& keepDir);

// What the user should look at after moving a configuration to another server: values tied to
// the old server (its public address, its own interface addresses, certificate files that the
// archive does not carry, firewall openings). Each note is one Vietnamese sentence part.
std::vector<std::string> hostSpecificNotes(const local::GatewayConfig& cfg);

// Bound method RemoteRestore; `distributionHost` installs the engine first where it is missing.
ssh::SSHResult remoteRestore(ssh::sshSession& s, const std::string& path,
                             const std::string& distributionHost);

}  // namespace kestrava::remote
