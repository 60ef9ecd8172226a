#pragma once
// Result records of the server operations, as the page receives them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local/gateway_config.h"
#include "platform/json_fields.h"

namespace kestrava::remote {

// The last install or uninstall that ran on the server as a detached job (remote/server_job.h),
// or the last run of the server's updater (remote/updater_run.h), while it runs or once it ended
// and no manager has shown its end yet.
struct ServerJob {
  std::string operation;  // "install", "uninstall" or "update"
  // "running", "ok", "failed", "cancelled", "timeout" (stopped at its deadline) or "interrupted"
  // (it ended without a word: the server restarted, or its process was killed)
  std::string state;
  std::string startedAt;  // RFC 3339, UTC
  std::string endedAt;    // RFC 3339, UTC; empty while it runs
  std::string message;    // what the tab shows, Vietnamese
};
inline constexpr auto jsonFields(const ServerJob*) {
  using R = ServerJob;
  return json::fields(json::field("operation", &R::operation), json::field("state", &R::state),
                      json::field("startedAt", &R::startedAt), json::field("endedAt", &R::endedAt),
                      json::field("message", &R::message));
}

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
  std::optional<ServerJob> lastJob;  // null when there is nothing to tell
};
inline constexpr auto jsonFields(const RemoteStatus*) {
  using R = RemoteStatus;
  return json::fields(
      json::field("reachable", &R::reachable), json::field("isRoot", &R::isRoot),
      json::field("privileged", &R::privileged), json::field("privMethod", &R::privMethod),
      json::field("installed", &R::installed), json::field("active", &R::active),
      json::field("version", &R::version), json::field("panelActive", &R::panelActive),
      json::field("message", &R::message), json::field("lastJob", &R::lastJob));
}

struct RemotePassword {
  bool available = false;
  std::string username;
  std::string password;
  std::string message;
};
inline constexpr auto jsonFields(const RemotePassword*) {
  using R = RemotePassword;
  return json::fields(json::field("available", &R::available),
                      json::field("username", &R::username), json::field("password", &R::password),
                      json::field("message", &R::message));
}

struct RemoteConfigResult {
  bool ok = false;
  std::string message;
  local::GatewayConfig config;
};
inline constexpr auto jsonFields(const RemoteConfigResult*) {
  using R = RemoteConfigResult;
  return json::fields(json::field("ok", &R::ok), json::field("message", &R::message),
                      json::field("config", &R::config));
}

struct WhitelistEntry {
  std::string id;
  std::string cidr;
  std::string note;

  bool operator==(const WhitelistEntry&) const = default;
};
inline constexpr auto jsonFields(const WhitelistEntry*) {
  using R = WhitelistEntry;
  return json::fields(json::field("id", &R::id), json::field("cidr", &R::cidr),
                      json::field("note", &R::note));
}

// `entries` goes to the page as null when it is empty.
struct WhitelistResult {
  bool ok = false;
  std::string message;
  std::vector<WhitelistEntry> entries;
};
inline constexpr auto jsonFields(const WhitelistResult*) {
  using R = WhitelistResult;
  return json::fields(json::field("ok", &R::ok), json::field("message", &R::message),
                      json::field("entries", &R::entries, json::kNullEmpty));
}

// Result of RemoteBackup: where the archive went and how big it is.
struct BackupResult {
  bool ok = false;
  std::string message;
  std::string path;
  int64_t bytes = 0;
};
inline constexpr auto jsonFields(const BackupResult*) {
  using R = BackupResult;
  return json::fields(json::field("ok", &R::ok), json::field("message", &R::message),
                      json::field("path", &R::path), json::field("bytes", &R::bytes));
}

}  // namespace kestrava::remote
