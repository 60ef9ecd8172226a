// The tunnel relay's side of a channel: the I/O thread moves bytes between a local socket and
// the channel itself, without thread hand-offs. Each direction holds back its source when its
// sink is full: the local socket is not read while the channel has enough queued, and the
// channel is not read while the local socket has enough waiting, so the SSH window stops the
// server instead of our memory growing.
#ifdef _WIN32
#include <winsock2.h>  // POLLIN and friends
#else
#include <poll.h>
#endif

#include <algorithm>

#include "ssh/client_core.h"

namespace kestrava::ssh::detail {

int onLocal(socket_t, int revents, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  // A hang-up or error is reported whatever was asked for: trying the socket turns it into an
  // end or a failure, so the poll does not spin on it.
  if ((revents & (POLLOUT | POLLHUP | POLLERR)) != 0) st->core->flushLocal(st);
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) st->core->readLocal(st);
  return 0;
}

// Data from the server waits in `toLocal`, up to kRelayHeld, until the I/O thread's round of
// reads ends (relayStep): a burst of packets then reaches the socket in one write, and the local
// reader wakes once for it instead of once per packet. Answers how much of `data` was taken: the
// rest stays in the channel.
size_t ClientCore::pushLocal(ChannelState* st, const char* data, size_t len) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  // Nobody will read it any more: take everything so that the channel never stalls on it.
  if (!st->local || st->localFailed) {
    st->heldInChannel = 0;
    return len;
  }
  size_t room = kRelayHeld - std::min(kRelayHeld, st->toLocal.size());
  size_t taken = std::min(len, room);
  st->toLocal.append(data, taken);
  // libssh offers the whole unread part of the channel each time, so this is exact.
  st->heldInChannel = len - taken;
  return taken;
}

void ClientCore::flushLocal(ChannelState* st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  if (!st->local || st->localFailed) return;
  if (!st->toLocal.empty()) {
    auto n = tcp::sendNow(st->local.fd(), st->toLocal.data(), st->toLocal.size());
    if (!n) {
      st->localFailed = true;
      return;
    }
    st->toLocal.erase(0, *n);
  }
  drainChannel(st);
}

// Moves what the channel held back to the socket once the socket has room again. Reading it
// from the channel is what reopens the window for the server.
void ClientCore::drainChannel(ChannelState* st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  while (st->heldInChannel > 0 && st->ch != nullptr && st->local && !st->localFailed &&
         st->toLocal.empty()) {
    size_t want = std::min({st->heldInChannel, scratch.size(), kRelayHeld});
    // The channel already holds these bytes, so this read handles no packets and runs no
    // callbacks.
    int n = ssh_channel_read_nonblocking(st->ch, scratch.data(), static_cast<uint32_t>(want), 0);
    if (n <= 0) {
      st->heldInChannel = 0;
      return;
    }
    auto got = static_cast<size_t>(n);
    st->heldInChannel -= std::min(st->heldInChannel, got);
    auto sent = tcp::sendNow(st->local.fd(), scratch.data(), got);
    if (!sent) {
      st->localFailed = true;
      return;
    }
    st->toLocal.append(scratch.data() + *sent, got - *sent);
  }
}

void ClientCore::readLocal(ChannelState* st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  while (st->local && !st->localEof && !st->localFailed && st->fromLocal.size() < kMaxQueued) {
    auto n = tcp::recvNow(st->local.fd(), scratch.data(), scratch.size());
    if (!n) {
      st->localFailed = true;
      return;
    }
    if (*n == tcp::kWouldBlock) return;
    if (*n == 0) {
      st->localEof = true;
      return;
    }
    st->fromLocal.append(scratch.data(), static_cast<size_t>(*n));
  }
}

// The relay's part of a channel's round; true while the channel must stay as it is because
// the server's last bytes are still on their way to the socket.
bool ClientCore::relayStep(const std::shared_ptr<ChannelState>& st, bool remoteEof,
                           bool remoteClosed) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  flushLocal(st.get());
  // Pass the server's end of stream on once everything before it reached the socket.
  if ((remoteEof || remoteClosed) && st->deliveredLocally() && st->local && !st->localShutWrite) {
    st->localShutWrite = true;
    tcp::shutdownWrite(st->local.fd());
  }
  if (remoteClosed && !st->deliveredLocally() && st->local && !st->localFailed) {
    registerLocal(st);
    return true;
  }
  return false;
}

// Polls the local socket for what the relay can use next: input while the channel can take
// more, output while data waits for the socket.
void ClientCore::registerLocal(const std::shared_ptr<ChannelState>& st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  short want = 0;
  if (st->local && !st->localFailed) {
    if (!st->localEof && st->fromLocal.size() < kMaxQueued) want |= POLLIN;
    if (!st->deliveredLocally()) want |= POLLOUT;
  }
  if (want == st->registered) return;
  auto fd = static_cast<socket_t>(st->local.fd());
  if (st->registered != 0) ssh_event_remove_fd(event, fd);
  if (want != 0) ssh_event_add_fd(event, fd, want, onLocal, st.get());
  st->registered = want;
}

void ClientCore::closeLocal(ChannelState* st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  if (st->registered != 0) ssh_event_remove_fd(event, static_cast<socket_t>(st->local.fd()));
  st->registered = 0;
  st->local.reset();
}

}  // namespace kestrava::ssh::detail
