#pragma once
// Result records of the server operations, as the page receives them.
#include <string>
#include <vector>

#include "local/gateway_config.h"
#include "platform/json.h"

namespace kestrava::remote {

struct RemoteStatus {
  bool reachable = false;
  bool isRoot = false;
  bool privileged = false;
  std::string privMethod;
  bool installed = false;
  bool active = false;
  std::string version;
  bool panelActive = false;
  std::string message;
};

struct RemotePassword {
  bool available = false;
  std::string username;
  std::string password;
  std::string message;
};

struct RemoteConfigResult {
  bool ok = false;
  std::string message;
  local::GatewayConfig config;
};

struct WhitelistEntry {
  std::string id;
  std::string cidr;
  std::string note;

  bool operator==(const WhitelistEntry&) const = default;
};

// `entries` goes to the page as null when it is empty.
struct WhitelistResult {
  bool ok = false;
  std::string message;
  std::vector<WhitelistEntry> entries;
};

inline void to_json(Json& j, const RemoteStatus& r) {
  j = Json{
      {"reachable", r.reachable},   {"isRoot", r.isRoot},           {"privileged", r.privileged},
      {"privMethod", r.privMethod}, {"installed", r.installed},     {"active", r.active},
      {"version", r.version},       {"panelActive", r.panelActive}, {"message", r.message}};
}

inline void to_json(Json& j, const RemotePassword& r) {
  j = Json{{"available", r.available},
           {"username", r.username},
           {"password", r.password},
           {"message", r.message}};
}

inline void to_json(Json& j, const RemoteConfigResult& r) {
  j = Json{{"ok", r.ok}, {"message", r.message}, {"config", Json(r.config)}};
}

inline void to_json(Json& j, const WhitelistEntry& e) {
  j = Json{{"id", e.id}, {"cidr", e.cidr}, {"note", e.note}};
}

inline void to_json(Json& j, const WhitelistResult& r) {
  j = Json{{"ok", r.ok}, {"message", r.message}, {"entries", nullptr}};
  if (!r.entries.empty()) j["entries"] = Json(r.entries);
}

}  // namespace kestrava::remote
