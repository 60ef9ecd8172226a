#pragma once
// The trust store: dial address -> trusted key fingerprint, read afresh on every use.
//
// A pin is what keeps a changed host key from passing for a first connection, so a damaged file
// never quietly becomes an empty one: its readable entries stay in force, and it is kept aside
// before anything is written over it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrava::ssh {

using KnownHosts = std::map<std::string, std::string>;  // sorted by key, as written

std::string knownHostsFile();

struct TrustStore {
  KnownHosts hosts;  // every entry that could be read
  // The text of a trust file that did not parse (the current one, or copies kept aside), where
  // a pin may hide that could not be read back.
  std::vector<std::string> damaged;

  // The address may have been pinned in a damaged file although no readable entry names it:
  // it must then not be offered as a first connection.
  bool mayHaveLostPin(const std::string& address) const;
};

// The file, with its entries; a missing file is an empty store.
TrustStore loadTrustStore();
// Only the readable entries (a missing, unreadable or malformed file gives what it can).
KnownHosts loadKnownHosts();
// Entries of a valid file; entries of another type are skipped, the others kept. A text that is
// not a JSON object gives the pairs of quoted strings that can still be made out in it.
KnownHosts parseKnownHosts(std::string_view text);
// Writes the table atomically. A current file that is not intact (not JSON, or an entry that is
// not a text) is first renamed aside (known_hosts.json.damaged-<time>), never written over.
Result<> saveKnownHosts(const KnownHosts& table);

}  // namespace kestrava::ssh
