#include "local/lan.h"

#include <algorithm>

#include "local/addresses.h"

namespace kestrava::local {
namespace {

// The IPv4 address of an interface address worth sharing on, or none: loopback, unspecified,
// link-local and multicast addresses are of no use to other devices, and only IPv4 is shared.
std::optional<std::array<uint8_t, 4>> usableIPv4(const std::string& text) {
  auto ip = parseIP(text);
  if (!ip || !isIPv4Mapped(*ip)) return std::nullopt;
  std::array<uint8_t, 4> v4{ip->bytes[12], ip->bytes[13], ip->bytes[14], ip->bytes[15]};
  bool unspecified = v4 == std::array<uint8_t, 4>{0, 0, 0, 0};
  bool loopback = v4[0] == 127;
  bool linkLocal = v4[0] == 169 && v4[1] == 254;
  bool multicast = v4[0] >= 224 && v4[0] <= 239;
  if (unspecified || loopback || linkLocal || multicast) return std::nullopt;
  return v4;
}

bool isPrivateIPv4(const std::array<uint8_t, 4>& v4) {
  return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) || (v4[0] == 192 && v4[1] == 168);
}

std::string dotted(const std::array<uint8_t, 4>& v4) {
  return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
         std::to_string(v4[3]);
}

}  // namespace

std::vector<LocalAddress> usableAddresses(const std::vector<net::InterfaceAddress>& all) {
  std::vector<LocalAddress> out;
  for (const auto& a : all) {
    if (!a.up || a.loopback) continue;
    auto v4 = usableIPv4(a.address);
    if (!v4) continue;
    std::string ip = dotted(*v4);
    out.push_back({ip, a.iface, ip + " (" + a.iface + ")", isPrivateIPv4(*v4)});
  }
  std::stable_sort(out.begin(), out.end(), [](const LocalAddress& x, const LocalAddress& y) {
    if (x.isPrivate != y.isPrivate) return x.isPrivate;
    return x.ip < y.ip;
  });
  return out;
}

std::vector<LocalAddress> lanAddresses() {
  auto all = net::interfaceAddresses();
  if (!all) return {};
  return usableAddresses(*all);
}

std::string lanBindIP(const std::vector<LocalAddress>& addresses) {
  for (const auto& a : addresses) {
    if (a.isPrivate && a.ip.find('.') != std::string::npos) return a.ip;
  }
  return "";
}

std::string lanBindIP() {
  return lanBindIP(lanAddresses());
}

GatewayConfig lanShareConfig(const GatewayConfig& current, bool on, const std::string& ip) {
  GatewayConfig c = current;
  c.panelHost = on ? ip : "127.0.0.1";
  c.proxyHost = on ? ip : "127.0.0.1";
  c.connectHost = on ? ip : "";
  c.lanPublic = on;
  return c;
}

std::string lanShareMessage(bool on, const std::string& ip, const std::string& savedMessage) {
  if (!on) {
    return "Đã tắt chia sẻ LAN — panel và proxy trở lại 127.0.0.1 (chỉ máy này). " + savedMessage;
  }
  return "Đã bật chia sẻ trong mạng LAN — panel và proxy sẽ dùng IP " + ip +
         " (thay cho 127.0.0.1). " + savedMessage +
         " Nhớ mở tường lửa Windows cho các cổng liên quan và bật xác thực cho proxy trước khi "
         "chia sẻ.";
}

std::string advertisedHost(const GatewayConfig& cfg, const std::vector<LocalAddress>& addresses) {
  if (!cfg.connectHost.empty() && !isUnspecifiedHost(cfg.connectHost)) return cfg.connectHost;
  if (std::string lan = lanBindIP(addresses); !lan.empty()) return lan;
  if (cfg.proxyHost.empty() || isUnspecifiedHost(cfg.proxyHost)) return "127.0.0.1";
  return cfg.proxyHost;
}

}  // namespace kestrava::local
