#include "remote/reach.h"

#include <utility>

#include "local/addresses.h"
#include "platform/tcp.h"
#include "remote/public_ip.h"

namespace kestrava::remote {

bool dialReachable(const std::string& host, int port, std::chrono::milliseconds limit) {
  return tcp::connect(local::joinHostPort(host, port), limit).has_value();
}

namespace {

ReachResult failed(std::string message) {
  ReachResult r;
  r.message = std::move(message);
  return r;
}

}  // namespace

ReachResult remoteCheckReach(ssh::sshSession& s, int port, const std::string& distributionHost) {
  if (port < 1 || port > 65535) return failed("Cổng không hợp lệ.");
  auto ip = remotePublicIP(s, distributionHost);
  if (ip.ip.empty()) {
    return failed("Không xác định được IP công khai của VPS: " + ip.error);
  }
  bool reachable = dialReachable(ip.ip, port, std::chrono::seconds(5));
  auto p = std::to_string(port);
  auto message = reachable
                     ? "Cổng " + p + " của " + ip.ip + " truy cập được từ máy bạn (internet). ✅"
                     : "Cổng " + p + " của " + ip.ip +
                           " CHƯA truy cập được từ bên ngoài. Kiểm tra tường lửa VPS và tường "
                           "lửa nhà cung cấp (Security Group/Cloud Firewall).";
  ReachResult r;
  r.ok = true;
  r.reachable = reachable;
  r.host = ip.ip;
  r.port = port;
  r.message = message;
  return r;
}

}  // namespace kestrava::remote
