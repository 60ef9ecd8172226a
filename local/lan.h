#pragma once
// LAN sharing: this machine's usable IPv4 addresses, the one to share on, and the gateway
// configuration that moves the panel and proxy onto it (or back to loopback).
#include <string>
#include <vector>

#include "local/gateway_config.h"
#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/net.h"

namespace kestrava::local {

struct LocalAddress {
  std::string ip;
  std::string iface;
  std::string label;       // ip + " (" + iface + ")"
  bool isPrivate = false;  // 10/8, 172.16/12, 192.168/16; JSON key "private"
};
inline constexpr auto jsonFields(const LocalAddress*) {
  using R = LocalAddress;
  return json::fields(json::field("ip", &R::ip), json::field("iface", &R::iface),
                      json::field("label", &R::label), json::field("private", &R::isPrivate));
}

struct LANShareResult {
  bool ok = false;
  std::string message;
  std::string ip;
  GatewayConfig config;
};
inline constexpr auto jsonFields(const LANShareResult*) {
  using R = LANShareResult;
  return json::fields(json::field("ok", &R::ok), json::field("message", &R::message),
                      json::field("ip", &R::ip), json::field("config", &R::config));
}

inline constexpr const char* kMsgNoLANAddress =
    "Không tìm thấy địa chỉ IP nội bộ (LAN) trên máy này. Hãy kiểm tra kết nối Wi\u2011Fi/Ethernet "
    "rồi thử lại.";

// The usable IPv4 addresses among the interface addresses, private ones first, each group in
// text order of the address.
std::vector<LocalAddress> usableAddresses(const std::vector<net::InterfaceAddress>& all);
// The same for this machine; empty when its interfaces cannot be read.
std::vector<LocalAddress> lanAddresses();

// The first private dotted address of the list, or empty.
std::string lanBindIP(const std::vector<LocalAddress>& addresses);
std::string lanBindIP();

// The configuration with sharing switched on (onto `ip`) or off; other fields stay.
GatewayConfig lanShareConfig(const GatewayConfig& current, bool on, const std::string& ip);
// The message of a successful switch, around the save's own message.
std::string lanShareMessage(bool on, const std::string& ip, const std::string& savedMessage);

// The address client devices should use to reach the proxy.
std::string advertisedHost(const GatewayConfig& cfg, const std::vector<LocalAddress>& addresses);

}  // namespace kestrava::local
