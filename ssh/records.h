#pragma once
// Records that the SSH session hands to the page.
#include <string>

#include "platform/json_fields.h"

namespace kestrava::ssh {

// Why a result failed, for callers that act on it: a stable word beside the message, which is
// for display only and may change. Empty when nothing more is known.
namespace kind {
inline constexpr const char* kNeedsTrust = "needsTrust";  // a new host key awaits SSHTrust
inline constexpr const char* kNeedsPasswordChange = "needsPasswordChange";
inline constexpr const char* kHostKeyChanged = "hostKeyChanged";  // not the trusted key
inline constexpr const char* kNotConnected = "notConnected";
inline constexpr const char* kNoRights = "noRights";  // neither root nor sudo
}  // namespace kind

// Result of SSH and remote actions. After a connect, `output` holds the host-key fingerprint.
// The connect flow's two steps keep their historical messages "NEEDS_TRUST" and
// "NEEDS_PASSWORD_CHANGE" beside their kinds.
struct SSHResult {
  bool ok = false;
  std::string message;
  std::string output;
  std::string kind;  // see namespace kind; empty on success
};
inline constexpr auto jsonFields(const SSHResult*) {
  using R = SSHResult;
  return json::fields(json::field("ok", &R::ok), json::field("message", &R::message),
                      json::field("output", &R::output),
                      json::field("kind", &R::kind, json::kOmitEmpty));
}

// What SSHStatus reports; all empty when not connected.
struct SSHConn {
  bool connected = false;
  std::string host;
  int port = 0;
  std::string user;
  std::string fingerprint;
  std::string auth;  // how this connection logged in: "password" or "key"
};
inline constexpr auto jsonFields(const SSHConn*) {
  using R = SSHConn;
  return json::fields(json::field("connected", &R::connected), json::field("host", &R::host),
                      json::field("port", &R::port), json::field("user", &R::user),
                      json::field("fingerprint", &R::fingerprint), json::field("auth", &R::auth));
}

// The saved connection as the page may see it: never the password or the passphrase.
// `remembered`: a reconnect with the saved login is possible; `auth` says which kind it is
// ("password" or "key"), `keyPath` the key file (empty for the SSH agent).
struct SSHCreds {
  std::string host;
  int port = 0;
  std::string user;
  bool remembered = false;
  std::string auth = "password";
  std::string keyPath;
};
inline constexpr auto jsonFields(const SSHCreds*) {
  using R = SSHCreds;
  return json::fields(json::field("host", &R::host), json::field("port", &R::port),
                      json::field("user", &R::user), json::field("remembered", &R::remembered),
                      json::field("auth", &R::auth), json::field("keyPath", &R::keyPath));
}

// One saved server as the picker shows it: never its secret. `hasSecret`: a reconnect needs
// nothing typed; `lastUsed` is RFC 3339 in UTC.
struct SavedServerInfo {
  std::string id;
  std::string label;
  std::string host;
  int port = 0;
  std::string user;
  std::string auth;
  bool hasSecret = false;
  std::string lastUsed;
};
inline constexpr auto jsonFields(const SavedServerInfo*) {
  using R = SavedServerInfo;
  return json::fields(
      json::field("id", &R::id), json::field("label", &R::label), json::field("host", &R::host),
      json::field("port", &R::port), json::field("user", &R::user), json::field("auth", &R::auth),
      json::field("hasSecret", &R::hasSecret), json::field("lastUsed", &R::lastUsed));
}

inline SSHResult okResult(std::string message, std::string output = {}) {
  return {true, std::move(message), std::move(output), {}};
}
inline SSHResult failResult(std::string message, std::string output = {}) {
  return {false, std::move(message), std::move(output), {}};
}
inline SSHResult failKind(const char* why, std::string message, std::string output = {}) {
  return {false, std::move(message), std::move(output), why};
}

}  // namespace kestrava::ssh
