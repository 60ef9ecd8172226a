#pragma once
// TCP sockets for the SSH connection and the panel tunnel: a connect bounded by a time limit, a
// listener on one local address, and a socket handle that closes itself.
#include <chrono>
#include <string>
#include <utility>

#include "platform/result.h"

namespace kestrava::tcp {

// An owned socket descriptor; -1 when empty.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Splits "host:port" or "[v6]:port". A host that still holds a bracket, or a colon outside
// brackets, is refused the way an address parser would.
Result<std::pair<std::string, int>> splitHostPort(const std::string& address);

// Connects to a "host:port" dial address. Time-outs read "i/o timeout" and refusals "connection
// refused" so that callers can recognise them. The socket has TCP_NODELAY and keep-alive probes
// that notice a silently dropped peer within about half a minute.
Result<Socket> connect(const std::string& address, std::chrono::milliseconds limit);

// Listens on an IPv4 address and port, e.g. "127.0.0.1", 18443.
Result<Socket> listen(const std::string& ip, int port);

// Waits for the next connection; fails once the listener has been shut down.
Result<Socket> accept(int listenFd);

// Makes a blocked accept() return; the descriptor stays valid until its Socket closes it.
void shutdownListener(int listenFd);

// Sends everything or fails.
Result<> sendAll(int fd, const char* data, size_t len);

}  // namespace kestrava::tcp
