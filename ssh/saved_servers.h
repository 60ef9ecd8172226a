#pragma once
// The servers this PC has connected to, each with how it logged in and, when the user asked to
// remember it, its protected secret: the list behind the server picker, kept in ssh-creds.json.
//
// The file keeps its older shape at the top (host, port, user, encPassword, auth, keyPath,
// encPassphrase: the most recently used server), so that a manager of an older version still
// reads the last login, and the list in "servers", most recently used first. A file without
// the list (written by an older version) becomes a list of that one server. An entry that cannot
// be read is kept in the file as it is and never takes the others with it; a file that is not
// JSON at all is renamed aside (ssh-creds.json.damaged-<time>) before anything is written over it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace kestrava::ssh {

// The exposure choices of the server tab, remembered for one server.
struct ServerExposure {
  bool panelPublic = true;
  bool proxyPublic = true;
};
inline constexpr auto jsonFields(const ServerExposure*) {
  using R = ServerExposure;
  return json::fields(json::field("panelPublic", &R::panelPublic),
                      json::field("proxyPublic", &R::proxyPublic));
}

struct SavedServer {
  std::string id;  // made when the server is first saved; never changes
  std::string label;
  std::string host;
  int port = 22;
  std::string user;
  std::string auth = "password";  // "password" or "key"
  // A reconnect needs nothing typed: the protected password, or the key file (empty: the SSH
  // agent) with its protected passphrase (empty when it has none).
  bool remembered = false;
  std::string encPassword;
  std::string keyPath;
  std::string encPassphrase;
  std::string lastUsed;  // RFC 3339, UTC
  std::optional<ServerExposure> expose;
};
inline constexpr auto jsonFields(const SavedServer*) {
  using R = SavedServer;
  return json::fields(
      json::field("id", &R::id), json::field("label", &R::label), json::field("host", &R::host),
      json::field("port", &R::port), json::field("user", &R::user), json::field("auth", &R::auth),
      json::field("remembered", &R::remembered), json::field("encPassword", &R::encPassword),
      json::field("keyPath", &R::keyPath), json::field("encPassphrase", &R::encPassphrase),
      json::field("lastUsed", &R::lastUsed), json::field("expose", &R::expose, json::kOmitEmpty));
}

struct ServerStore {
  std::vector<SavedServer> servers;  // most recently used first
  std::vector<Json> unreadable;      // entries written back as they were
  bool damaged = false;              // the file itself could not be read as this store
  bool migrated = false;             // read from a file without the list
};

ServerStore parseServerStore(std::string_view text);
// A missing or unreadable file is an empty store. A file of the older shape is written in the
// new one at once, so that its server keeps the id it is listed with.
ServerStore loadServerStore();
// Reads, changes and writes the store as one step (one at a time in this process). The change
// says whether there is anything to write; the file is replaced atomically (0600).
Result<> updateServerStore(const std::function<bool(ServerStore&)>& change);

// The entry of this login (host, port and user as connected), if any.
SavedServer* findServer(ServerStore& store, const std::string& host, int port,
                        const std::string& user);
SavedServer* findServerById(ServerStore& store, const std::string& id);
// A new entry for a server seen for the first time.
SavedServer newServer(const std::string& host, int port, const std::string& user);
// Puts the entry first, as the most recently used, and stamps its time.
void markUsed(ServerStore& store, SavedServer entry);

}  // namespace kestrava::ssh
