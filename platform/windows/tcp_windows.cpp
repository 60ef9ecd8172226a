// The system calls behind the TCP helpers on Winsock. WSAStartup runs once, at first use.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/tcp.h"
#include "platform/tcp_system.h"

namespace kestrava::tcp {

using sys::startup;

namespace {

SOCKET native(Fd fd) {
  return static_cast<SOCKET>(fd);
}

std::string errorText(int err) {
  switch (err) {
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAETIMEDOUT:
      return "i/o timeout";
    default: {
      char* buf = nullptr;
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPSTR>(&buf), 0,
                     nullptr);
      std::string text = buf != nullptr ? buf : "socket error " + std::to_string(err);
      if (buf != nullptr) LocalFree(buf);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
      }
      return text;
    }
  }
}

DialError dialError(int err) {
  DialFailure kind = err == WSAECONNREFUSED ? DialFailure::Refused
                     : err == WSAETIMEDOUT  ? DialFailure::Timeout
                                            : DialFailure::Other;
  return {kind, errorText(err)};
}

}  // namespace

void Socket::reset() {
  if (fd_ >= 0) ::closesocket(native(fd_));
  fd_ = -1;
}

namespace sys {

void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string lookupErrorText(int code) {
  return errorText(code);
}

Outcome<Socket> startConnect(const Endpoint& e) {
  startup();
  Socket s(static_cast<Fd>(::socket(e.family, e.socktype, e.protocol)));
  if (!s) return tl::unexpected(dialError(WSAGetLastError()));
  u_long nonBlocking = 1;
  ioctlsocket(native(s.fd()), FIONBIO, &nonBlocking);
  auto* addr = reinterpret_cast<const sockaddr*>(e.addr.data());
  if (::connect(native(s.fd()), addr, static_cast<int>(e.addrLen)) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return tl::unexpected(dialError(err));
  }
  return s;
}

Outcome<int> waitAny(const std::vector<Fd>& connecting, std::chrono::milliseconds wait) {
  std::vector<WSAPOLLFD> polls;
  for (Fd fd : connecting) polls.push_back({native(fd), POLLOUT, 0});
  int n = WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), static_cast<INT>(wait.count()));
  if (n < 0) return tl::unexpected(dialError(WSAGetLastError()));
  return firstReady(polls);
}

int pendingError(Fd fd) {
  int err = 0;
  int len = sizeof err;
  getsockopt(native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  return err;
}

DialError errorOf(int code) {
  return dialError(code);
}

void finishConnected(Fd fd) {
  SOCKET s = native(fd);
  u_long nonBlocking = 0;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  tcp_keepalive ka{1, 10000, 5000};
  DWORD out = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &out, nullptr, nullptr);
}

}  // namespace sys

namespace sys {

Result<Socket> bindListener(const sockaddr_in& sa, const std::string& where) {
  startup();
  Socket s(static_cast<Fd>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!s) return fail(where + errorText(WSAGetLastError()));
  SOCKET h = native(s.fd());
  // Exclusive: no other program may bind the same port over ours.
  BOOL one = TRUE;
  setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (::bind(h, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(where + "bind: " + errorText(WSAGetLastError()));
  }
  if (::listen(h, SOMAXCONN) != 0) return fail(where + errorText(WSAGetLastError()));
  return s;
}

}  // namespace sys

Result<Socket> accept(Fd listenFd) {
  SOCKET c = ::accept(native(listenFd), nullptr, nullptr);
  if (c == INVALID_SOCKET) return fail(errorText(WSAGetLastError()));
  BOOL one = TRUE;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return Socket(static_cast<Fd>(c));
}

// Winsock does not wake a blocked accept on shutdown, and closing a handle that another thread
// still uses invites handle reuse; so the listener is woken by one throw-away connection of our
// own, and its owner (which has already marked itself closed) closes it.
void shutdownListener(Fd listenFd) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(native(listenFd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return;
  SOCKET poke = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (poke == INVALID_SOCKET) return;
  ::connect(poke, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::closesocket(poke);
}

void shutdownBoth(Fd fd) {
  ::shutdown(native(fd), SD_BOTH);
}

void shutdownWrite(Fd fd) {
  ::shutdown(native(fd), SD_SEND);
}

void setNonBlocking(Fd fd) {
  u_long nonBlocking = 1;
  ioctlsocket(native(fd), FIONBIO, &nonBlocking);
}

Result<long long> recvNow(Fd fd, char* data, size_t len) {
  int n = ::recv(native(fd), data, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
  if (n >= 0) return static_cast<long long>(n);
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return kWouldBlock;
  return fail(errorText(err));
}

Result<size_t> sendNow(Fd fd, const char* data, size_t len) {
  int n = ::send(native(fd), data, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
  if (n >= 0) return static_cast<size_t>(n);
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return size_t{0};
  return fail(errorText(err));
}

Result<size_t> recvSome(Fd fd, char* data, size_t len) {
  int n = ::recv(native(fd), data, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
  if (n < 0) return fail(errorText(WSAGetLastError()));
  return static_cast<size_t>(n);
}

Result<> sendAll(Fd fd, const char* data, size_t len) {
  while (len > 0) {
    int n = ::send(native(fd), data, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
    if (n == SOCKET_ERROR) return fail(errorText(WSAGetLastError()));
    data += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace kestrava::tcp
