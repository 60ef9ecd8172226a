// The life of one channel on the I/O thread: open, terminal and command requests without
// blocking, data both ways, end of input, close, and the session slots that opens wait for.
#include <algorithm>

#include "ssh/client_core.h"

namespace kestrava::ssh::detail {

namespace {

int onData(ssh_session, ssh_channel, void* data, uint32_t len, int, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  KESTRAVA_DCHECK_SEQUENCE(st->core->ioSequence);
  if (st->relayed) {
    // What the relay cannot hold for the local socket stays in the channel, unacknowledged.
    return static_cast<int>(st->core->pushLocal(st, static_cast<const char*>(data), len));
  }
  MutexLock lock(st->mu);
  // A reader waits only on an empty buffer; waking it for every packet would cost a context
  // switch per few kilobytes on a bulk transfer.
  bool wasEmpty = st->in.empty();
  st->in.append(static_cast<const char*>(data), len);
  if (wasEmpty) st->cv.notify_all();
  return static_cast<int>(len);
}

void onEof(ssh_session, ssh_channel, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  MutexLock lock(st->mu);
  st->remoteEof = true;
  st->cv.notify_all();
}

void onClose(ssh_session, ssh_channel, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  MutexLock lock(st->mu);
  st->remoteClosed = true;
  st->cv.notify_all();
}

void onExitStatus(ssh_session, ssh_channel, int status, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  MutexLock lock(st->mu);
  st->exitStatus = status;
}

void onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                  void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  MutexLock lock(st->mu);
  st->exitSignal = signal != nullptr ? signal : "?";
}

}  // namespace

void ClientCore::start(const std::shared_ptr<ChannelState>& st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  st->ch = ssh_channel_new(session);
  if (st->ch == nullptr) {
    failChannel(st, sessionError());
    return;
  }
  if (st->countsAsSession()) {
    st->holdsSlot = true;
    ++sessionsInUse;
  }
  auto& cb = st->callbacks;
  cb.size = sizeof cb;
  cb.userdata = st.get();
  cb.channel_data_function = onData;
  cb.channel_eof_function = onEof;
  cb.channel_close_function = onClose;
  cb.channel_exit_status_function = onExitStatus;
  cb.channel_exit_signal_function = onExitSignal;
  ssh_set_channel_callbacks(st->ch, &cb);
  live.push_back(st);
}

// Frees the libssh side of a channel and gives back its session slot.
void ClientCore::release(const std::shared_ptr<ChannelState>& st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  closeLocal(st.get());
  if (st->ch != nullptr) {
    ssh_remove_channel_callbacks(st->ch, &st->callbacks);
    ssh_channel_free(st->ch);
    st->ch = nullptr;
  }
  st->heldInChannel = 0;
  if (st->holdsSlot) {
    st->holdsSlot = false;
    --sessionsInUse;
  }
}

void ClientCore::failChannel(const std::shared_ptr<ChannelState>& st, const std::string& why) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  if (st->ch != nullptr && st->stage == Stage::Ready) ssh_channel_close(st->ch);
  release(st);
  MutexLock lock(st->mu);
  if (st->error.empty()) st->error = why;
  st->opened = true;
  st->cv.notify_all();
}

// sshd frees a finished session only after it has handled the packets that arrived with our
// close, so an open sent right behind a close can meet a full table. Such an open goes back to the
// head of the queue for a moment; it fails for real only when it keeps failing with no other
// session of ours open.
bool ClientCore::retryLater(const std::shared_ptr<ChannelState>& st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  if (!st->countsAsSession()) return false;
  release(st);
  if (sessionsInUse == 0 && ++st->openRetries > 40) return false;
  st->stage = Stage::Opening;
  waitingSessions.push_front(st);
  // Usually one turn of the server's loop is enough; back off if it is not.
  int delayMs = std::min(25, 1 << std::min(st->openFailures++, 5));
  holdOpensUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  return true;
}

// Moves a channel through open, terminal request and command request without blocking.
void ClientCore::advance(const std::shared_ptr<ChannelState>& st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  for (;;) {
    int rc = SSH_OK;
    switch (st->stage) {
      case Stage::Opening:
        rc = st->kind == Kind::Direct
                 ? ssh_channel_open_forward(st->ch, st->host.c_str(), st->port, "127.0.0.1", 0)
                 : ssh_channel_open_session(st->ch);
        break;
      case Stage::Pty:
        rc = ssh_channel_request_pty_size(st->ch, st->pty.term.c_str(), st->pty.cols, st->pty.rows);
        break;
      case Stage::Request:
        rc = st->kind == Kind::Exec ? ssh_channel_request_exec(st->ch, st->command.c_str())
                                    : ssh_channel_request_shell(st->ch);
        break;
      case Stage::Ready:
        return;
    }
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK && st->stage == Stage::Opening && retryLater(st)) return;
    if (rc != SSH_OK) {
      failChannel(st, sessionError());
      return;
    }
    switch (st->stage) {
      case Stage::Opening:
        st->stage = st->kind == Kind::Direct  ? Stage::Ready
                    : st->kind == Kind::Shell ? Stage::Pty
                                              : Stage::Request;
        break;
      case Stage::Pty:
        st->stage = Stage::Request;
        break;
      default:
        st->stage = Stage::Ready;
        break;
    }
    if (st->stage == Stage::Ready) {
      MutexLock lock(st->mu);
      st->opened = true;
      st->cv.notify_all();
      return;
    }
  }
}

// One round of work for a live channel; false once it is finished and released.
bool ClientCore::step(const std::shared_ptr<ChannelState>& st) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  if (st->ch == nullptr) return false;
  if (st->stage != Stage::Ready) {
    advance(st);
    if (st->ch == nullptr) return false;
    if (st->stage != Stage::Ready) return true;
  }
  bool closeReq;
  bool eofReq;
  bool remoteEof;
  bool remoteClosed;
  {
    MutexLock lock(st->mu);
    if (st->sending.empty() && !st->out.empty()) {
      st->sending.swap(st->out);
      st->sendingOff = 0;
      st->cv.notify_all();
    }
    closeReq = st->closeRequested;
    eofReq = st->eofRequested || (st->relayed && st->localEof && st->fromLocal.empty());
    remoteEof = st->remoteEof;
    remoteClosed = st->remoteClosed;
  }
  if (st->relayed) {
    if (st->localFailed) closeReq = true;
    if (relayStep(st, remoteEof, remoteClosed)) return true;
  }
  if (remoteClosed) {
    if (!st->localClosed) ssh_channel_close(st->ch);
    release(st);
    return false;
  }
  if (closeReq) {
    if (!st->localClosed) {
      st->localClosed = true;
      st->sending.clear();
      st->sendingOff = 0;
      closeLocal(st.get());
      ssh_channel_close(st->ch);
    }
    // Kept until the server's close arrives: only then is its session slot free again.
    return true;
  }
  if (!writeToServer(st, eofReq)) return false;
  if (st->relayed) registerLocal(st);
  return true;
}

// Writes what waits for the server as far as the window allows, then the end of input once
// everything has gone; false when the channel failed.
bool ClientCore::writeToServer(const std::shared_ptr<ChannelState>& st, bool eofReq) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  if (st->pendingToServer() == 0 && !st->fromLocal.empty()) {
    st->sending.swap(st->fromLocal);
    st->sendingOff = 0;
  }
  while (st->pendingToServer() > 0) {
    auto chunk = static_cast<uint32_t>(std::min<size_t>(st->pendingToServer(), 1 << 20));
    int n = ssh_channel_write(st->ch, st->sending.data() + st->sendingOff, chunk);
    if (n == SSH_ERROR) {
      failChannel(st, sessionError());
      return false;
    }
    if (n <= 0) break;  // the window is full: retry after the next poll
    st->sendingOff += static_cast<size_t>(n);
  }
  if (st->pendingToServer() == 0) {
    st->sending.clear();
    st->sendingOff = 0;
  }
  if (st->sending.empty() && st->fromLocal.empty() && eofReq && !st->eofSent) {
    st->eofSent = true;
    ssh_channel_send_eof(st->ch);
  }
  return true;
}

}  // namespace kestrava::ssh::detail
