// Winsock version of the TCP helpers. WSAStartup runs once, at first use.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <mutex>

#include "platform/tcp.h"

namespace kestrava::tcp {

namespace {

void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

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

void tuneConnected(SOCKET s) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  tcp_keepalive ka{1, 10000, 5000};
  DWORD out = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &out, nullptr, nullptr);
}

Result<Socket> connectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
  Socket s(static_cast<Fd>(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol)));
  if (!s) return fail(errorText(WSAGetLastError()));
  SOCKET h = native(s.fd());
  u_long nonBlocking = 1;
  ioctlsocket(h, FIONBIO, &nonBlocking);
  if (::connect(h, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return fail(errorText(err));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("i/o timeout");
    WSAPOLLFD p{h, POLLOUT, 0};
    int n = WSAPoll(&p, 1, static_cast<INT>(left.count()));
    if (n == 0) return fail("i/o timeout");
    if (n < 0) return fail(errorText(WSAGetLastError()));
    int soErr = 0;
    int len = sizeof soErr;
    getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
    if (soErr != 0) return fail(errorText(soErr));
  }
  nonBlocking = 0;
  ioctlsocket(h, FIONBIO, &nonBlocking);
  tuneConnected(h);
  return s;
}

}  // namespace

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
  if (fd_ >= 0) ::closesocket(native(fd_));
  fd_ = -1;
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

Result<Socket> connect(const std::string& address, std::chrono::milliseconds limit) {
  startup();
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
  if (rc != 0) return fail(prefix + "lookup " + hp->first + ": " + errorText(rc));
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
  startup();
  Socket s(static_cast<Fd>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!s) return fail(errorText(WSAGetLastError()));
  SOCKET h = native(s.fd());
  // Exclusive: no other program may bind the same port over ours.
  BOOL one = TRUE;
  setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return fail("invalid address " + ip);
  auto where = "listen tcp " + ip + ":" + std::to_string(port) + ": ";
  if (::bind(h, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(where + "bind: " + errorText(WSAGetLastError()));
  }
  if (::listen(h, SOMAXCONN) != 0) return fail(where + errorText(WSAGetLastError()));
  return s;
}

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
