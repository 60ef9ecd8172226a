#pragma once
// Network facilities of this machine: a TCP connect test and its interface addresses.
#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kestrava::net {

// True when a TCP connection to host:port succeeds within `timeout`; the connection is closed
// at once.
bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds timeout);

struct InterfaceAddress {
  std::string iface;    // the interface's name as the system gives it
  std::string address;  // numeric form: dotted decimal for IPv4, RFC 5952 text for IPv6
  bool up = false;
  bool loopback = false;
};

// Every address of every interface, in the system's enumeration order.
Result<std::vector<InterfaceAddress>> interfaceAddresses();

}  // namespace kestrava::net
