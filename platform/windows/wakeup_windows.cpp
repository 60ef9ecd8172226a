/*
 * Wakes a waiter through a UDP socket on loopback that is connected to itself: a byte sent by
 * signal() makes that same socket readable until drain() empties it.
 */
#include <winsock2.h>

#include "platform/wakeup.h"

namespace kestrava::wakeup {

Result<std::unique_ptr<Wakeup>> Wakeup::create() {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return fail("wake-up socket failed");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  u_long nonBlocking = 1;
  // The order matters: bind with port 0 lets the system pick a port, getsockname writes it into
  // sa, and connect then aims the socket at itself.
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return fail("wake-up socket failed");
  }
  return std::unique_ptr<Wakeup>(new Wakeup(static_cast<long long>(s)));
}

Wakeup::~Wakeup() {
  ::closesocket(static_cast<SOCKET>(fd_));
}

void Wakeup::signal() const {
  char one = 1;
  ::send(static_cast<SOCKET>(fd_), &one, 1, 0);
}

void Wakeup::drain() const {
  char buf[64];
  // Non-blocking mode makes recv fail on an empty queue, which ends the loop; several signals are
  // swallowed together.
  while (::recv(static_cast<SOCKET>(fd_), buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace kestrava::wakeup
