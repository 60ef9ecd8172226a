#pragma once
// Whether a port of the server can be reached from this PC over the Internet: a plain TCP
// connection to the server's public address.
#include <chrono>
#include <string>

#include "platform/json_fields.h"
#include "ssh/session.h"

namespace kestrava::remote {

struct ReachResult {
  bool ok = false;
  bool reachable = false;
  std::string host;
  int port = 0;
  std::string message;
};
inline constexpr auto jsonFields(const ReachResult*) {
  using R = ReachResult;
  return json::fields(json::field("ok", &R::ok), json::field("reachable", &R::reachable),
                      json::field("host", &R::host), json::field("port", &R::port),
                      json::field("message", &R::message));
}

// A TCP connection to host:port (IPv6 in brackets) within the limit, closed at once.
bool dialReachable(const std::string& host, int port, std::chrono::milliseconds limit);

ReachResult remoteCheckReach(ssh::sshSession& s, int port, const std::string& distributionHost);

}  // namespace kestrava::remote
