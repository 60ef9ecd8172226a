#pragma once
// The user's login on a fresh connection: the methods the caller allows, in its order, each
// only when the server offers it.
#include <libssh/libssh.h>

#include "platform/result.h"
#include "ssh/client.h"

namespace kestrava::ssh::detail {

tl::expected<void, DialError> login(ssh_session s, const DialOptions& o);

// libssh's last error text for the session, never empty.
std::string libError(ssh_session s);

}  // namespace kestrava::ssh::detail
