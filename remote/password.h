#pragma once
// The panel's admin password on the server: read it from the engine's data folder, or have the
// engine make a new one. The password passes to the page and is kept nowhere.
#include <optional>
#include <string>

#include "remote/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

// What a reset run printed means on its own; none when the password file has to be read
// (the marker occurs, but not at the start of a line or with nothing after it).
std::optional<RemotePassword> resetOutcome(const std::string& output);

// The reset run on the server: the service stopped, the engine's one-shot reset as the service
// account, the service started again and checked; a marker line tells when it did not start.
std::string resetPasswordCommand();

// Bound methods RemoteGetPassword and RemoteResetPassword.
RemotePassword remoteGetPassword(ssh::sshSession& s);
RemotePassword remoteResetPassword(ssh::sshSession& s);

}  // namespace kestrava::remote
