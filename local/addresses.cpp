#include "local/addresses.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <cstring>

#include "platform/text.h"

namespace kestrava::local {
namespace {

constexpr std::string_view kForbiddenChars = " \t\r\n\\\"'";

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validCIDR(const std::string& item) {
  auto slash = item.find('/');
  auto ip = parseIP(item.substr(0, slash));
  std::string bits = item.substr(slash + 1);
  if (!ip || !allDigits(bits)) return false;
  int maxBits = item.substr(0, slash).find(':') == std::string::npos ? 32 : 128;
  int n = 0;
  for (char c : bits) {
    n = n * 10 + (c - '0');
    if (n > maxBits) return false;
  }
  return true;
}

}  // namespace

std::optional<IPAddress> parseIP(const std::string& s) {
  IPAddress ip;
  in_addr v4{};
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), &v4) != 1) return std::nullopt;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &v4, 4);
    ip.v4 = true;
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  std::memcpy(ip.bytes.data(), &v6, 16);
  return ip;
}

bool isIPv4Mapped(const IPAddress& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  return ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

Result<> validateHost(const std::string& host) {
  if (text::containsAny(host, kForbiddenChars)) {
    return fail("không được chứa khoảng trắng, dấu gạch chéo ngược hoặc dấu nháy");
  }
  if (host.find(':') != std::string::npos && !parseIP(host)) {
    return fail("chỉ nhập host, không kèm cổng");
  }
  return {};
}

bool isUnspecifiedHost(const std::string& host) {
  auto ip = parseIP(text::trimSpace(host));
  if (!ip) return false;
  if (isIPv4Mapped(*ip)) {
    return ip->bytes[12] == 0 && ip->bytes[13] == 0 && ip->bytes[14] == 0 && ip->bytes[15] == 0;
  }
  for (auto b : ip->bytes) {
    if (b != 0) return false;
  }
  return true;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  auto ip = parseIP(host);
  if (!ip) return false;
  if (isIPv4Mapped(*ip)) return ip->bytes[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip->bytes[i] != 0) return false;
  }
  return ip->bytes[15] == 1;
}

std::string normalizeCIDRList(const std::string& list) {
  std::vector<std::string> kept;
  for (const auto& part : text::split(list, ',')) {
    if (auto item = text::trimSpace(part); !item.empty()) kept.push_back(item);
  }
  return text::join(kept, ",");
}

Result<std::string> validateCIDRList(const std::string& list) {
  std::vector<std::string> kept;
  for (const auto& part : text::split(list, ',')) {
    std::string item = text::trimSpace(part);
    if (item.empty()) continue;
    if (text::containsAny(item, kForbiddenChars)) {
      return fail("mục " + text::quote(item) + " chứa ký tự không hợp lệ");
    }
    if (item.find('/') == std::string::npos) {
      if (!parseIP(item)) return fail("địa chỉ IP " + text::quote(item) + " không hợp lệ");
    } else if (!validCIDR(item)) {
      return fail("dải CIDR " + text::quote(item) + " không hợp lệ");
    }
    kept.push_back(item);
  }
  return text::join(kept, ",");
}

std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace kestrava::local
