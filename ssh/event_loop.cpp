// The I/O thread: takes requests from other threads, admits session channels up to the
// server's limit, runs each live channel's round and waits for the socket, the relayed local
// sockets or a wake-up.
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#if __has_include(<libssh/server.h>)
#include <libssh/server.h>  // ssh_send_keepalive, which clients may use too
#define KESTRAVA_KEEPALIVE_REQUEST 1
#endif

#include <cerrno>

#include "ssh/client_core.h"

namespace kestrava::ssh::detail {
namespace {

// A request the server must answer, so that a link that carries nothing back shows. A libssh
// built without server support (the Windows build's) lacks that request; an ignored message
// still makes a dead link fail once TCP gives up on it.
void ping(ssh_session session) {
#ifdef KESTRAVA_KEEPALIVE_REQUEST
  ssh_send_keepalive(session);
#else
  ssh_send_ignore(session, "");
#endif
}

// libssh reads at most 4 KiB from the socket per poll. A round reads on up to this many times
// (about 128 KiB) while data keeps coming, so that the relays hand it to their sockets in few
// large writes.
constexpr int kExtraReads = 32;

}  // namespace

int onWake(socket_t, int, void* ud) {
  static_cast<const wakeup::Wakeup*>(ud)->drain();
  return 0;
}

void ClientCore::admitRequests() {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  std::deque<std::shared_ptr<ChannelState>> fresh;
  {
    MutexLock lock(mu);
    fresh.swap(requests);
  }
  for (auto& st : fresh) {
    if (st->countsAsSession()) {
      waitingSessions.push_back(st);
    } else {
      start(st);
    }
  }
  auto now = std::chrono::steady_clock::now();
  while (sessionsInUse < Client::kSessionLimit && !waitingSessions.empty() &&
         now >= holdOpensUntil) {
    auto st = waitingSessions.front();
    waitingSessions.pop_front();
    start(st);
  }
}

// Pending opens and writes move on when the server's packets arrive, which wakes the poll; only
// an open held back for a moment needs a time-out of its own.
int ClientCore::pollTimeout(std::chrono::steady_clock::time_point now) const {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  if (waitingSessions.empty() || now >= holdOpensUntil) return 1000;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(holdOpensUntil - now);
  return static_cast<int>(std::max<int64_t>(1, left.count()));
}

void ClientCore::die(const std::string& why) {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  std::vector<std::shared_ptr<ChannelState>> all = live;
  all.insert(all.end(), waitingSessions.begin(), waitingSessions.end());
  for (auto& st : live) {
    closeLocal(st.get());
    if (st->ch != nullptr) ssh_remove_channel_callbacks(st->ch, &st->callbacks);
    st->ch = nullptr;  // freed with the session
  }
  live.clear();
  waitingSessions.clear();
  {
    MutexLock lock(mu);
    deadError = why;
    for (auto& st : requests) all.push_back(st);
    requests.clear();
  }
  // No new request gets in from here on; each channel learns why on its own mutex.
  for (auto& st : all) {
    MutexLock lock(st->mu);
    if (st->error.empty()) st->error = why;
    st->opened = true;
    st->cv.notify_all();
  }
}

void ClientCore::run() {
  KESTRAVA_DCHECK_SEQUENCE(ioSequence);
  // Signals belong to the other threads: a handler interrupting the poll here would look like
  // a broken connection.
#ifndef _WIN32
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
#ifdef __linux__
  // Named so that a profiler or the tunnel benchmark can tell its CPU time from the callers'.
  pthread_setname_np(pthread_self(), Client::kIoThreadName);
#endif
  std::string why = "ssh: connection closed";
  for (;;) {
    {
      MutexLock lock(mu);
      if (closing) break;
    }
    admitRequests();
    for (size_t i = 0; i < live.size();) {
      auto keep = live[i];  // step may release it; keep it alive for the call
      if (step(keep)) {
        ++i;
      } else {
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (ssh_is_connected(session) == 0) {
      why = "ssh: connection lost: " + sessionError();
      break;
    }
    auto beat = keepAlive.tick(KeepAlive::Clock::now(), received.in_packets);
    if (beat == KeepAlive::Action::Dead) {
      why = "ssh: connection lost: the server stopped answering";
      break;
    }
    if (beat == KeepAlive::Action::Ping) ping(session);
    int rc = ssh_event_dopoll(event, pollTimeout(std::chrono::steady_clock::now()));
    // While packets keep coming, read on before the per-channel pass.
    for (int extra = 0; rc == SSH_OK && extra < kExtraReads; ++extra) {
      int more = ssh_event_dopoll(event, 0);
      if (more != SSH_OK) break;
    }
    if (rc == SSH_ERROR && errno == EINTR && ssh_is_connected(session) != 0) continue;
    if (rc == SSH_ERROR || ssh_is_connected(session) == 0) {
      why = "ssh: connection lost: " + sessionError();
      break;
    }
  }
  die(why);
  ssh_event_remove_fd(event, static_cast<socket_t>(waker->fd()));
  ssh_event_remove_session(event, session);
  ssh_event_free(event);
  event = nullptr;
  endSession(session, sock);
  session = nullptr;
  std::function<void(const std::string&)> lost;
  {
    MutexLock lock(mu);
    if (!closing) lost = std::move(onLost);
    onLost = nullptr;
  }
  if (lost) lost(why);
}

}  // namespace kestrava::ssh::detail
