// The system calls behind the TCP helpers on POSIX.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

#include "platform/tcp.h"
#include "platform/tcp_system.h"

namespace kestrava::tcp {

void Socket::reset() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  fd_ = -1;
}

namespace sys {
namespace {

DialError errnoError(int err) {
  switch (err) {
    case ECONNREFUSED:
      return {DialFailure::Refused, "connection refused"};
    case ETIMEDOUT:
      return {DialFailure::Timeout, "i/o timeout"};
    default:
      return {DialFailure::Other, std::strerror(err)};
  }
}

}  // namespace

void startup() {}

std::string lookupErrorText(int code) {
  return gai_strerror(code);
}

Outcome<Socket> startConnect(const Endpoint& e) {
  Socket s(::socket(e.family, e.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, e.protocol));
  if (!s) return tl::unexpected(errnoError(errno));
  auto* addr = reinterpret_cast<const sockaddr*>(e.addr.data());
  if (::connect(static_cast<int>(s.fd()), addr, static_cast<socklen_t>(e.addrLen)) != 0 &&
      errno != EINPROGRESS) {
    return tl::unexpected(errnoError(errno));
  }
  return s;
}

Outcome<int> waitAny(const std::vector<Fd>& connecting, std::chrono::milliseconds wait) {
  std::vector<pollfd> polls;
  for (Fd fd : connecting) polls.push_back({static_cast<int>(fd), POLLOUT, 0});
  for (;;) {
    int n = ::poll(polls.data(), polls.size(), static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errnoError(errno));
    return firstReady(polls);
  }
}

int pendingError(Fd fd) {
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ERROR, &err, &len);
  return err;
}

DialError errorOf(int code) {
  return errnoError(code);
}

void finishConnected(Fd fd) {
  int s = static_cast<int>(fd);
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = 10;
  int interval = 5;
  int count = 3;
  setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  // Data left unacknowledged this long also counts as a dead peer.
  unsigned int userTimeout = 30000;
  setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

}  // namespace sys
namespace sys {

Result<Socket> bindListener(const sockaddr_in& sa, const std::string& where) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return fail(where + std::strerror(errno));
  int fd = static_cast<int>(s.fd());
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(where + "bind: " + std::strerror(errno));
  }
  if (::listen(fd, 128) != 0) return fail(where + std::strerror(errno));
  return s;
}

}  // namespace sys

Result<Socket> accept(Fd listenFd) {
  for (;;) {
    int fd = ::accept4(static_cast<int>(listenFd), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return Socket(fd);
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return fail(std::strerror(errno));
  }
}

void shutdownListener(Fd listenFd) {
  ::shutdown(static_cast<int>(listenFd), SHUT_RDWR);
}

void shutdownBoth(Fd fd) {
  ::shutdown(static_cast<int>(fd), SHUT_RDWR);
}

void shutdownWrite(Fd fd) {
  ::shutdown(static_cast<int>(fd), SHUT_WR);
}

void setNonBlocking(Fd fd) {
  int flags = fcntl(static_cast<int>(fd), F_GETFL);
  fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
}

Result<long long> recvNow(Fd fd, char* data, size_t len) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(fd), data, len, 0);
    if (n >= 0) return static_cast<long long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    return fail(std::strerror(errno));
  }
}

Result<size_t> sendNow(Fd fd, const char* data, size_t len) {
  for (;;) {
    ssize_t n = ::send(static_cast<int>(fd), data, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return fail(std::strerror(errno));
  }
}

Result<size_t> recvSome(Fd fd, char* data, size_t len) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(fd), data, len, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(std::strerror(errno));
  }
}

Result<> sendAll(Fd fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(static_cast<int>(fd), data, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace kestrava::tcp
