// The portable part of the TCP helpers: address parsing, the owned socket's bookkeeping and the
// dial that races a host's addresses. The system calls live in posix/ and windows/.
#include "platform/tcp.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/tcp_system.h"

namespace kestrava::tcp {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

Fd Socket::release() {
  Fd fd = fd_;
  fd_ = -1;
  return fd;
}

Result<std::pair<std::string, int>> splitHostPort(const std::string& address) {
  auto bad = [&](const std::string& why) { return fail("address " + address + ": " + why); };
  std::string host;
  std::string port;
  if (!address.empty() && address[0] == '[') {
    auto end = address.rfind(']');
    if (end == std::string::npos) return bad("missing ']' in address");
    host = address.substr(1, end - 1);
    if (end + 1 >= address.size() || address[end + 1] != ':') return bad("missing port in address");
    port = address.substr(end + 2);
    if (host.find_first_of("[]") != std::string::npos) return bad("unexpected '[' in address");
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return bad("missing port in address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos) return bad("too many colons in address");
    if (host.find_first_of("[]") != std::string::npos) return bad("unexpected '[' in address");
  }
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return bad("invalid port");
  }
  int p = std::stoi(port);
  if (p > 65535) return bad("invalid port");
  return std::make_pair(host, p);
}

namespace sys {

Outcome<std::vector<Endpoint>> resolve(const std::string& host, int port) {
  startup();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  auto portText = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list);
  if (rc != 0) return tl::unexpected(DialError{DialFailure::Other, lookupErrorText(rc)});
  std::vector<Endpoint> out;
  for (auto* ai = list; ai != nullptr; ai = ai->ai_next) {
    Endpoint e{ai->ai_family, ai->ai_socktype, ai->ai_protocol, {}, ai->ai_addrlen};
    if (e.addrLen > e.addr.size()) continue;
    std::memcpy(e.addr.data(), ai->ai_addr, e.addrLen);
    out.push_back(e);
  }
  freeaddrinfo(list);
  return out;
}

Outcome<Socket> connectAny(const std::vector<Endpoint>& endpoints,
                           std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  std::vector<Socket> connecting;
  size_t next = 0;
  DialError last{DialFailure::Other, "no address"};
  auto nextStart = Clock::now();
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return tl::unexpected(DialError{DialFailure::Timeout, "i/o timeout"});
    if (next < endpoints.size() && (connecting.empty() || now >= nextStart)) {
      auto s = startConnect(endpoints[next++]);
      if (!s) {
        last = s.error();
        continue;  // failed at once: the next address starts now
      }
      connecting.push_back(std::move(*s));
      nextStart = now + kNextAddressDelay;
      continue;
    }
    if (connecting.empty()) return tl::unexpected(last);
    auto until = next < endpoints.size() ? std::min(nextStart, deadline) : deadline;
    std::vector<Fd> fds;
    for (const auto& s : connecting) fds.push_back(s.fd());
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    auto ready = waitAny(fds, wait);
    if (!ready) return tl::unexpected(ready.error());
    if (*ready < 0) continue;
    auto at = connecting.begin() + *ready;
    if (int code = pendingError(at->fd()); code != 0) {
      last = errorOf(code);
      connecting.erase(at);
      nextStart = now;  // a refusal need not wait for the delay
      continue;
    }
    finishConnected(at->fd());
    return std::move(*at);
  }
}

}  // namespace sys

Result<Socket> listen(const std::string& ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return fail("invalid address " + ip);
  return sys::bindListener(sa, "listen tcp " + ip + ":" + std::to_string(port) + ": ");
}

tl::expected<Socket, DialError> connect(const std::string& address,
                                        std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto prefix = "dial tcp " + address + ": ";
  auto failed = [&](const DialError& e, const std::string& stage) {
    return tl::unexpected(DialError{e.kind, prefix + stage + e.text});
  };
  auto hp = splitHostPort(address);
  if (!hp) return failed({DialFailure::Other, hp.error()}, "");
  auto endpoints = sys::resolve(hp->first, hp->second);
  if (!endpoints) return failed(endpoints.error(), "lookup " + hp->first + ": ");
  auto s = sys::connectAny(*endpoints, deadline);
  if (!s) return failed(s.error(), "connect: ");
  return std::move(*s);
}

}  // namespace kestrava::tcp
