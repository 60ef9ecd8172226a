#pragma once
// Records that the SSH session hands to the page.
#include <string>

#include "platform/json.h"

namespace kestrava::ssh {

// Result of SSH and remote actions. After a connect, `output` holds the host-key fingerprint;
// the messages "NEEDS_TRUST" and "NEEDS_PASSWORD_CHANGE" steer the page's connect flow.
struct SSHResult {
  bool ok = false;
  std::string message;
  std::string output;
};

// What SSHStatus reports; all empty when not connected.
struct SSHConn {
  bool connected = false;
  std::string host;
  int port = 0;
  std::string user;
  std::string fingerprint;
};

// The saved connection as the page may see it: never the password.
struct SSHCreds {
  std::string host;
  int port = 0;
  std::string user;
  bool remembered = false;
};

inline SSHResult okResult(std::string message, std::string output = {}) {
  return {true, std::move(message), std::move(output)};
}
inline SSHResult failResult(std::string message, std::string output = {}) {
  return {false, std::move(message), std::move(output)};
}

inline void to_json(Json& j, const SSHResult& r) {
  j = Json{{"ok", r.ok}, {"message", r.message}, {"output", r.output}};
}
inline void to_json(Json& j, const SSHConn& c) {
  j = Json{{"connected", c.connected},
           {"host", c.host},
           {"port", c.port},
           {"user", c.user},
           {"fingerprint", c.fingerprint}};
}
inline void to_json(Json& j, const SSHCreds& c) {
  j = Json{{"host", c.host}, {"port", c.port}, {"user", c.user}, {"remembered", c.remembered}};
}

}  // namespace kestrava::ssh
