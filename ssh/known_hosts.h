#pragma once
// The trust store: dial address -> trusted key fingerprint, read afresh on every use.
#include <map>
#include <string>
#include <string_view>

namespace kestrava::ssh {

using KnownHosts = std::map<std::string, std::string>;  // sorted by key, as written

std::string knownHostsFile();
// A missing, unreadable or malformed file reads as an empty table.
KnownHosts loadKnownHosts();
KnownHosts parseKnownHosts(std::string_view text);
// Write failures are ignored: the next connect then simply asks for trust again.
void saveKnownHosts(const KnownHosts& table);

}  // namespace kestrava::ssh
