#pragma once
// Backing up the connected server's gateway into one archive on this PC (remote/
// backup_archive.h). Nothing on the server changes and the service keeps running: the state is
// read twice in a row and taken only when both reads agree byte for byte (names, sizes, times
// and contents), so a copy never mixes files from before and after a change the engine made
// meanwhile.
#include <string>

#include "remote/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

// The privileged command that prints the server's state as Base64 of a gzip'd tar between
// markers (or a marker for "not installed" / "kept changing").
std::string backupCommand();

// Bound method RemoteBackup: writes the archive to `path` (mode 0600, replaced atomically).
BackupResult remoteBackup(ssh::sshSession& s, const std::string& path);

}  // namespace kestrava::remote
