#pragma once
// Host and address-list rules shared by the local gateway and the server's configuration.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace kestrava::local {

// An IP literal in its 16-byte form; IPv4 addresses are held IPv4-mapped.
struct IPAddress {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;  // written in dotted-decimal form
};

// Parses an IPv4 dotted-decimal or IPv6 literal (no brackets, no zone).
std::optional<IPAddress> parseIP(const std::string& s);
bool isIPv4Mapped(const IPAddress& ip);

Result<> validateHost(const std::string& host);
bool isUnspecifiedHost(const std::string& host);
bool isLoopbackHost(const std::string& host);

std::string normalizeCIDRList(const std::string& list);
Result<std::string> validateCIDRList(const std::string& list);

// host:port for dialing and listening, with an IPv6 host in square brackets.
std::string joinHostPort(const std::string& host, int port);

}  // namespace kestrava::local
