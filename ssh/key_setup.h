#pragma once
// Moving the connected server from password to key login in one step: this PC's own key goes
// into the login account's authorized_keys, a second connection proves it, and the saved login
// becomes that key.
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::ssh {

// Bound method SSHSetUpKeyLogin.
SSHResult sshSetUpKeyLogin(sshSession& s);

// The POSIX sh program that adds the public key line read from its standard input to the
// account's ~/.ssh/authorized_keys (folder 0700, file 0600, no second copy of the same key,
// other lines untouched) and prints __OK__.
const std::string& addAuthorizedKeyScript();

}  // namespace kestrava::ssh
