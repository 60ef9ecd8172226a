#pragma once
// What each system gives the portable TCP code (tcp.cpp): name resolution, a non-blocking
// connect, a wait on several connecting sockets and the system's error texts with their kind.
// platform/posix/tcp_posix.cpp and platform/windows/tcp_windows.cpp implement it with nothing
// but system calls.
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/tcp.h"

struct sockaddr_in;

namespace kestrava::tcp::sys {

// One resolved address, as the system's connect takes it.
struct Endpoint {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::array<unsigned char, 128> addr{};  // a sockaddr of `addrLen` bytes
  size_t addrLen = 0;
};

template <class T = void>
using Outcome = tl::expected<T, DialError>;

// How long an address may stay unanswered before the next one is tried beside it, so that a
// dead route (an IPv6 path that drops everything, say) costs a moment, not the whole limit.
inline constexpr std::chrono::milliseconds kNextAddressDelay{250};

// Connects to the first address that answers, trying them in order and starting the next one
// whenever the earlier ones failed or stayed silent for kNextAddressDelay; gives up at the
// deadline. Shared by every system.
Outcome<Socket> connectAny(const std::vector<Endpoint>& endpoints,
                           std::chrono::steady_clock::time_point deadline);

// A listening socket bound to the IPv4 address; errors start with `where`.
Result<Socket> bindListener(const sockaddr_in& address, const std::string& where);

// Readies the system's socket library once (Winsock needs it); nothing on POSIX.
void startup();
// The text of a name-resolution failure code.
std::string lookupErrorText(int code);

// The host's addresses for a TCP connection, in the system's order.
Outcome<std::vector<Endpoint>> resolve(const std::string& host, int port);
// A socket whose connect has started (or already finished) without blocking.
Outcome<Socket> startConnect(const Endpoint& endpoint);
// Waits up to `wait` for one of the sockets to finish connecting, well or not; its index, or -1
// when the time ran out first.
Outcome<int> waitAny(const std::vector<Fd>& connecting, std::chrono::milliseconds wait);
// The error code a finished connect left on the socket (SO_ERROR); 0 when it connected.
int pendingError(Fd fd);
// The kind and text of a system error code.
DialError errorOf(int code);

// The index of the first poll entry with events, or -1.
template <class PollEntries>
int firstReady(const PollEntries& polls) {
  for (size_t i = 0; i < polls.size(); ++i) {
    if (polls[i].revents != 0) return static_cast<int>(i);
  }
  return -1;
}
// Makes a connected socket blocking again, without delay and with keep-alive probes that notice
// a silently dropped peer within about half a minute.
void finishConnected(Fd fd);

}  // namespace kestrava::tcp::sys
