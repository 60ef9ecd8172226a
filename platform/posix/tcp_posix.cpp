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

void Socket::reset() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  fd_ = -1;
}

namespace {

std::string errnoText(int err) {
  switch (err) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "i/o timeout";
    default:
      return std::strerror(err);
  }
}

void tuneConnected(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = 10;
  int interval = 5;
  int count = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  // Data left unacknowledged this long also counts as a dead peer.
  unsigned int userTimeout = 30000;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// One non-blocking connect attempt that gives up at the deadline.
Result<Socket> connectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
  Socket s(
      ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
  if (!s) return fail(errnoText(errno));
  int fd = static_cast<int>(s.fd());
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(errnoText(errno));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("i/o timeout");
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errnoText(errno));
      if (n == 0) return fail("i/o timeout");
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return fail(errnoText(err));
      break;
    }
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  tuneConnected(fd);
  return s;
}

}  // namespace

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

Result<Socket> connect(const std::string& address, std::chrono::milliseconds limit) {
  auto prefix = "dial tcp " + address + ": ";
  auto hp = splitHostPort(address);
  if (!hp) return fail(prefix + hp.error());
  auto deadline = std::chrono::steady_clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  auto portText = std::to_string(hp->second);
  int rc = ::getaddrinfo(hp->first.c_str(), portText.c_str(), &hints, &list);
  if (rc != 0) return fail(prefix + "lookup " + hp->first + ": " + gai_strerror(rc));
  std::string lastError = "no address";
  for (auto* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto s = connectOne(ai, deadline);
    if (s) {
      freeaddrinfo(list);
      return s;
    }
    lastError = s.error();
    if (lastError == "i/o timeout") break;
  }
  freeaddrinfo(list);
  return fail(prefix + "connect: " + lastError);
}

Result<Socket> listen(const std::string& ip, int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return fail(std::strerror(errno));
  int fd = static_cast<int>(s.fd());
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return fail("invalid address " + ip);
  auto where = "listen tcp " + ip + ":" + std::to_string(port) + ": ";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(where + "bind: " + std::strerror(errno));
  }
  if (::listen(fd, 128) != 0) return fail(where + std::strerror(errno));
  return s;
}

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
