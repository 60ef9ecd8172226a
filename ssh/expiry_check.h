#pragma once
// Finds out, right after login, whether the account must change its password before it can be
// used: some servers let such an account log in by password and then force it into passwd in
// its terminal session.
#include <chrono>
#include <memory>
#include <string>

#include "ssh/client.h"

namespace kestrava::ssh {

// Asks chage first, then reads expiry notices, and only when both are silent watches a terminal
// (probeExpiryPTY). Never fails: whatever cannot be found out counts as not forced.
bool accountForcedChange(const std::shared_ptr<Client>& client, const std::string& user);

// Opens the login shell on a terminal and watches, without typing anything, for what passwd or
// PAM print when the password must change.
bool probeExpiryPTY(const std::shared_ptr<Client>& client);

inline constexpr auto kExpiryProbeLimit = std::chrono::seconds(6);

}  // namespace kestrava::ssh
