#pragma once
// A descriptor that one thread can make readable to wake another thread out of poll(): an
// eventfd on Linux, a loopback UDP socket talking to itself on Windows (poll there takes sockets
// only).
#include <memory>

#include "platform/result.h"

namespace kestrava::wakeup {

class Wakeup {
 public:
  static Result<std::unique_ptr<Wakeup>> create();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // The descriptor (a SOCKET on Windows) to poll for reading.
  long long fd() const { return fd_; }
  // Makes fd() readable; safe from any thread.
  void signal() const;
  // Consumes pending signals; call from the polling thread when fd() is readable.
  void drain() const;

 private:
  explicit Wakeup(long long fd) : fd_(fd) {}
  long long fd_;
};

}  // namespace kestrava::wakeup
