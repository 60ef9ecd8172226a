#pragma once
// The inside of a Client, shared by its parts: the channel state machine (channel_machine.cpp),
// the tunnel relay's socket I/O (relay_io.cpp), the I/O thread's event loop (event_loop.cpp),
// the public channel API (channel_api.cpp) and the dial (dial.cpp).
//
// Ownership: fields guarded by a mutex are shared with the callers' threads (the compiler checks
// it); fields marked "I/O thread" belong to the I/O thread once it runs, and every function that
// touches them starts with KESTRAVA_DCHECK_SEQUENCE(io), which debug builds enforce.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/sequence_checker.h"
#include "platform/tcp.h"
#include "platform/wakeup.h"
#include "ssh/client.h"
#include "ssh/keepalive.h"

namespace kestrava::ssh::detail {

enum class Kind { Exec, Shell, Direct };
enum class Stage { Opening, Pty, Request, Ready };

// Bytes a writer may queue before it waits for the I/O thread to send them.
constexpr size_t kMaxQueued = 1 << 20;
// Bytes from the server that a relay holds for a local socket that does not read; beyond that
// the data stays unread in the channel, so the SSH window holds the server back.
constexpr size_t kRelayHeld = 256 * 1024;

struct ChannelState {
  // Fixed at creation.
  ClientCore* core = nullptr;
  Kind kind = Kind::Exec;
  std::string command;
  PtyRequest pty;
  std::string host;
  int port = 0;
  bool relayed = false;  // a tunnel connection that the I/O thread relays itself

  // What the caller's thread and the I/O thread share; `cv` tells of every change.
  Mutex mu;
  std::condition_variable cv;
  bool opened GUARDED_BY(mu) = false;  // the open finished, successfully or not
  std::string in GUARDED_BY(mu);
  bool remoteEof GUARDED_BY(mu) = false;
  bool remoteClosed GUARDED_BY(mu) = false;
  std::optional<int> exitStatus GUARDED_BY(mu);
  std::string exitSignal GUARDED_BY(mu);
  std::string error GUARDED_BY(mu);
  std::string out GUARDED_BY(mu);
  bool eofRequested GUARDED_BY(mu) = false;
  bool closeRequested GUARDED_BY(mu) = false;

  // I/O thread.
  ssh_channel ch = nullptr;
  Stage stage = Stage::Opening;
  std::string sending;
  size_t sendingOff = 0;  // bytes of `sending` already written to the channel
  bool eofSent = false;
  bool localClosed = false;
  bool holdsSlot = false;
  int openRetries = 0;
  int openFailures = 0;
  ssh_channel_callbacks_struct callbacks{};

  // I/O thread, relayed connections: the local socket and what waits on either side of it.
  tcp::Socket local;
  std::string toLocal;
  // Bytes the channel still holds unread because the local socket was full.
  size_t heldInChannel = 0;
  // Read from the socket; becomes `sending` once that is written out. Callbacks run inside
  // libssh calls (also inside the channel write that uses `sending`), so they never touch it.
  std::string fromLocal;
  bool localEof = false;
  bool localFailed = false;
  bool localShutWrite = false;
  short registered = 0;  // poll events registered for `local`

  bool countsAsSession() const { return kind != Kind::Direct; }
  size_t pendingToServer() const { return sending.size() - sendingOff; }
  // Everything the server sent has reached the local socket.
  bool deliveredLocally() const { return toLocal.empty() && heldInChannel == 0; }
};

struct ClientCore {
  // Never held together with a channel's mutex.
  Mutex mu;
  std::deque<std::shared_ptr<ChannelState>> requests GUARDED_BY(mu);
  bool closing GUARDED_BY(mu) = false;
  std::string deadError GUARDED_BY(mu);  // set once gone
  // Told once when the connection ends by itself (not by close).
  std::function<void(const std::string&)> onLost GUARDED_BY(mu);

  // Set up by the dial before the I/O thread starts; then the I/O thread's.
  tcp::Socket sock;
  std::unique_ptr<wakeup::Wakeup> waker;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  // Closes from two threads must not both join the I/O thread.
  Mutex joinMu;
  std::thread io GUARDED_BY(joinMu);
  std::atomic<std::thread::id> ioId{};  // set as the I/O thread starts

  // I/O thread.
  SequenceChecker ioSequence;
  std::vector<std::shared_ptr<ChannelState>> live;
  std::deque<std::shared_ptr<ChannelState>> waitingSessions;
  int sessionsInUse = 0;
  std::chrono::steady_clock::time_point holdOpensUntil{};
  std::vector<char> scratch = std::vector<char>(size_t{256} * 1024);
  ssh_counter_struct received{};  // libssh counts what arrives here
  KeepAlive keepAlive{KeepAlive::Clock::now()};

  void wake() const { waker->signal(); }

  // Event loop (event_loop.cpp).
  void run();
  void admitRequests();
  int pollTimeout(std::chrono::steady_clock::time_point now) const;
  void die(const std::string& why);

  // Channel state machine (channel_machine.cpp).
  void start(const std::shared_ptr<ChannelState>& st);
  bool step(const std::shared_ptr<ChannelState>& st);
  void advance(const std::shared_ptr<ChannelState>& st);
  bool writeToServer(const std::shared_ptr<ChannelState>& st, bool eofReq);
  void failChannel(const std::shared_ptr<ChannelState>& st, const std::string& why);
  void release(const std::shared_ptr<ChannelState>& st);
  bool retryLater(const std::shared_ptr<ChannelState>& st);

  // Relay I/O (relay_io.cpp).
  size_t pushLocal(ChannelState* st, const char* data, size_t len);
  void flushLocal(ChannelState* st);
  void drainChannel(ChannelState* st);
  void readLocal(ChannelState* st);
  bool relayStep(const std::shared_ptr<ChannelState>& st, bool remoteEof, bool remoteClosed);
  void registerLocal(const std::shared_ptr<ChannelState>& st);
  void closeLocal(ChannelState* st);

  std::string sessionError() const {
    const char* e = ssh_get_error(session);
    return (e != nullptr && *e != '\0') ? e : "ssh: channel failure";
  }
};

// Ends a libssh session and its socket (dial.cpp).
void endSession(ssh_session s, tcp::Socket& sock);

// libssh callbacks, run by the I/O thread inside libssh calls.
int onLocal(socket_t fd, int revents, void* st);
int onWake(socket_t fd, int revents, void* waker);

}  // namespace kestrava::ssh::detail
