#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/wakeup.h"

namespace kestrava::wakeup {

Result<std::unique_ptr<Wakeup>> Wakeup::create() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail("eventfd failed");
  return std::unique_ptr<Wakeup>(new Wakeup(fd));
}

Wakeup::~Wakeup() {
  ::close(static_cast<int>(fd_));
}

void Wakeup::signal() const {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(static_cast<int>(fd_), &one, sizeof one);
}

void Wakeup::drain() const {
  uint64_t v = 0;
  [[maybe_unused]] auto n = ::read(static_cast<int>(fd_), &v, sizeof v);
}

}  // namespace kestrava::wakeup
