#pragma once
// Bound method RemoteCancel: stops the long server operations (install, update, logs) that are
// running on the session's connection, on the server too.
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

ssh::SSHResult remoteCancel(ssh::sshSession& s);

}  // namespace kestrava::remote
