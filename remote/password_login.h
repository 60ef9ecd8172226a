#pragma once
// Switching the server's SSH password login off (or back on) without locking the user out: a
// key login must be proven first, the change is a drop-in read before every other sshd file,
// checked with `sshd -t` before the reload, and proven after it; anything that fails puts the
// old state back.
#include <string>

#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

inline constexpr const char* kPasswordDropIn =
    "/etc/ssh/sshd_config.d/00-kestrava-password-login.conf";

// The drop-in's text for each state.
std::string passwordDropIn(bool enabled);

// Bound method RemotePasswordLogin.
ssh::SSHResult remotePasswordLogin(ssh::sshSession& s, bool enabled);

}  // namespace kestrava::remote
