#pragma once
// TCP sockets for the SSH connection and the panel tunnel: a connect bounded by a time limit, a
// listener on one local address, and a socket handle that closes itself.
#include <chrono>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "platform/result.h"

namespace kestrava::tcp {

// A native socket: a descriptor on POSIX, a SOCKET on Windows (whose INVALID_SOCKET is -1 here).
using Fd = long long;

// An owned socket; -1 when empty.
class Socket {
 public:
  Socket() = default;
  explicit Socket(Fd fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Fd fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  Fd release();
  void reset();

 private:
  Fd fd_ = -1;
};

// Splits "host:port" or "[v6]:port". A host that still holds a bracket, or a colon outside
// brackets, is refused the way an address parser would.
Result<std::pair<std::string, int>> splitHostPort(const std::string& address);

enum class DialFailure { Other, Timeout, Refused };

// Why a dial failed: the kind for callers to act on, the text for people.
struct DialError {
  DialFailure kind = DialFailure::Other;
  std::string text;
};

// Connects to a "host:port" dial address within the limit, trying each of the host's addresses
// (a silent one does not hold up the next for long). The socket has TCP_NODELAY and keep-alive
// probes that notice a silently dropped peer within about half a minute.
tl::expected<Socket, DialError> connect(const std::string& address,
                                        std::chrono::milliseconds limit);

// Listens on an IPv4 address and port, e.g. "127.0.0.1", 18443.
Result<Socket> listen(const std::string& ip, int port);

// Waits for the next connection; fails once the listener has been shut down.
Result<Socket> accept(Fd listenFd);

// Makes a blocked accept() return (the caller marks itself closed first and checks that after
// accept); the descriptor stays valid until its Socket closes it.
void shutdownListener(Fd listenFd);

// Sends everything or fails.
Result<> sendAll(Fd fd, const char* data, size_t len);
// Receives what is there, waiting for at least one byte; 0 at the end of the stream.
Result<size_t> recvSome(Fd fd, char* data, size_t len);
// Ends both directions of a connection; a thread blocked in recvSome returns.
void shutdownBoth(Fd fd);
// Ends our sending direction only (the peer reads the end of the stream).
void shutdownWrite(Fd fd);

// Non-blocking use, for sockets driven by a poll loop.
void setNonBlocking(Fd fd);
// Bytes received; 0 at the end of the stream; kWouldBlock when nothing is there yet.
inline constexpr long long kWouldBlock = -1;
Result<long long> recvNow(Fd fd, char* data, size_t len);
// Bytes sent, 0 when the socket buffer is full.
Result<size_t> sendNow(Fd fd, const char* data, size_t len);

}  // namespace kestrava::tcp
