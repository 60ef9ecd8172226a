#include "ssh/client.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#ifndef _WIN32
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base64.h"
#include "platform/tcp.h"
#include "platform/wakeup.h"

namespace kestrava::ssh {

std::string fingerprintOf(const unsigned char* hash, size_t len) {
  std::string b64 = base64::encode(std::string_view(reinterpret_cast<const char*>(hash), len));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

namespace detail {

enum class Kind { Exec, Shell, Direct };
enum class Stage { Opening, Pty, Request, Ready };

// Bytes a writer may queue before it waits for the I/O thread to send them.
constexpr size_t kMaxQueued = 1 << 20;

struct ChannelState {
  // Fixed at creation.
  ClientCore* core = nullptr;
  Kind kind = Kind::Exec;
  std::string command;
  PtyRequest pty;
  std::string host;
  int port = 0;

  // Guarded by core->mu.
  std::condition_variable cv;
  bool opened = false;  // the open finished, successfully or not
  std::string in;
  bool remoteEof = false;
  bool remoteClosed = false;
  std::optional<int> exitStatus;
  std::string exitSignal;
  std::string error;
  std::string out;
  bool eofRequested = false;
  bool closeRequested = false;

  // Touched only by the I/O thread.
  ssh_channel ch = nullptr;
  Stage stage = Stage::Opening;
  std::string sending;
  size_t sendingOff = 0;  // bytes of `sending` already written to the channel
  bool eofSent = false;
  bool localClosed = false;
  bool holdsSlot = false;
  int openRetries = 0;
  int openFailures = 0;

  // Tunnel connections: a local socket that the I/O thread relays itself, without thread
  // hand-offs. `relayed` is fixed at creation; the rest belongs to the I/O thread.
  bool relayed = false;
  tcp::Socket local;
  std::string toLocal;
  // Read from the socket; becomes `sending` once that is written out. Callbacks run inside
  // libssh calls (also inside the channel write that uses `sending`), so they never touch it.
  std::string fromLocal;
  bool localEof = false;
  bool localFailed = false;
  bool localShutWrite = false;
  short registered = 0;  // poll events registered for `local`
  ssh_channel_callbacks_struct callbacks{};

  bool countsAsSession() const { return kind != Kind::Direct; }
  size_t pendingToServer() const { return sending.size() - sendingOff; }
};

struct ClientCore {
  std::mutex mu;
  std::deque<std::shared_ptr<ChannelState>> requests;  // guarded by mu
  bool closing = false;                                // guarded by mu
  std::string deadError;                               // guarded by mu; set once gone

  tcp::Socket sock;
  std::unique_ptr<wakeup::Wakeup> waker;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  std::thread io;

  // I/O thread only.
  std::vector<std::shared_ptr<ChannelState>> live;
  std::deque<std::shared_ptr<ChannelState>> waitingSessions;
  int sessionsInUse = 0;
  std::chrono::steady_clock::time_point holdOpensUntil{};

  void wake() const { waker->signal(); }

  void run();
  void start(const std::shared_ptr<ChannelState>& st);
  bool step(const std::shared_ptr<ChannelState>& st);
  void advance(const std::shared_ptr<ChannelState>& st);
  void failChannel(const std::shared_ptr<ChannelState>& st, const std::string& why);
  void release(const std::shared_ptr<ChannelState>& st);
  bool retryLater(const std::shared_ptr<ChannelState>& st);
  void die(const std::string& why);
  void pushLocal(ChannelState* st, const char* data, size_t len);
  void flushLocal(ChannelState* st);
  void readLocal(ChannelState* st);
  void registerLocal(const std::shared_ptr<ChannelState>& st);
  void closeLocal(ChannelState* st);
  std::vector<char> scratch = std::vector<char>(size_t{256} * 1024);
  std::string sessionError() const {
    const char* e = ssh_get_error(session);
    return (e != nullptr && *e != '\0') ? e : "ssh: channel failure";
  }
};

namespace {

// libssh leaves a socket given to it alone, except when the connection failed: then it has
// closed the descriptor itself, and closing it again could hit a descriptor that another thread
// has opened since under the same number.
void endSession(ssh_session s, tcp::Socket& sock) {
  bool closedByLibrary = ssh_get_fd(s) == SSH_INVALID_SOCKET;
  ssh_disconnect(s);
  ssh_free(s);
  if (closedByLibrary) {
    sock.release();
  } else {
    sock.reset();
  }
}

int onData(ssh_session, ssh_channel, void* data, uint32_t len, int, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  if (st->relayed) {
    st->core->pushLocal(st, static_cast<const char*>(data), len);
    return static_cast<int>(len);
  }
  std::lock_guard lock(st->core->mu);
  // A reader waits only on an empty buffer; waking it for every packet would cost a context
  // switch per few kilobytes on a bulk transfer.
  bool wasEmpty = st->in.empty();
  st->in.append(static_cast<const char*>(data), len);
  if (wasEmpty) st->cv.notify_all();
  return static_cast<int>(len);
}

void onEof(ssh_session, ssh_channel, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  std::lock_guard lock(st->core->mu);
  st->remoteEof = true;
  st->cv.notify_all();
}

void onClose(ssh_session, ssh_channel, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  std::lock_guard lock(st->core->mu);
  st->remoteClosed = true;
  st->cv.notify_all();
}

void onExitStatus(ssh_session, ssh_channel, int status, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  std::lock_guard lock(st->core->mu);
  st->exitStatus = status;
}

void onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                  void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  std::lock_guard lock(st->core->mu);
  st->exitSignal = signal != nullptr ? signal : "?";
}

int onLocal(socket_t, int revents, void* ud) {
  auto* st = static_cast<ChannelState*>(ud);
  // A hang-up or error is reported whatever was asked for: trying the socket turns it into an
  // end or a failure, so the poll does not spin on it.
  if ((revents & (POLLOUT | POLLHUP | POLLERR)) != 0) st->core->flushLocal(st);
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) st->core->readLocal(st);
  return 0;
}

int onWake(socket_t, int, void* ud) {
  static_cast<const wakeup::Wakeup*>(ud)->drain();
  return 0;
}

}  // namespace

void ClientCore::start(const std::shared_ptr<ChannelState>& st) {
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
  closeLocal(st.get());
  if (st->ch != nullptr) {
    ssh_remove_channel_callbacks(st->ch, &st->callbacks);
    ssh_channel_free(st->ch);
    st->ch = nullptr;
  }
  if (st->holdsSlot) {
    st->holdsSlot = false;
    --sessionsInUse;
  }
}

void ClientCore::failChannel(const std::shared_ptr<ChannelState>& st, const std::string& why) {
  if (st->ch != nullptr && st->stage == Stage::Ready) ssh_channel_close(st->ch);
  release(st);
  std::lock_guard lock(mu);
  if (st->error.empty()) st->error = why;
  st->opened = true;
  st->cv.notify_all();
}

// Data from the server for a relayed connection goes straight to the local socket; what the
// socket cannot take now waits for it to become writable.
void ClientCore::pushLocal(ChannelState* st, const char* data, size_t len) {
  if (!st->local || st->localFailed) return;
  if (st->toLocal.empty()) {
    auto n = tcp::sendNow(st->local.fd(), data, len);
    if (!n) {
      st->localFailed = true;
      return;
    }
    data += *n;
    len -= *n;
  }
  st->toLocal.append(data, len);
}

void ClientCore::flushLocal(ChannelState* st) {
  if (!st->local || st->localFailed || st->toLocal.empty()) return;
  auto n = tcp::sendNow(st->local.fd(), st->toLocal.data(), st->toLocal.size());
  if (!n) {
    st->localFailed = true;
    return;
  }
  st->toLocal.erase(0, *n);
}

void ClientCore::readLocal(ChannelState* st) {
  while (st->local && !st->localEof && !st->localFailed &&
         st->fromLocal.size() < detail::kMaxQueued) {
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

// Polls the local socket for what the relay can use next: input while the channel can take
// more, output while data waits for the socket.
void ClientCore::registerLocal(const std::shared_ptr<ChannelState>& st) {
  short want = 0;
  if (st->local && !st->localFailed) {
    if (!st->localEof && st->fromLocal.size() < detail::kMaxQueued) want |= POLLIN;
    if (!st->toLocal.empty()) want |= POLLOUT;
  }
  if (want == st->registered) return;
  auto fd = static_cast<socket_t>(st->local.fd());
  if (st->registered != 0) ssh_event_remove_fd(event, fd);
  if (want != 0) ssh_event_add_fd(event, fd, want, onLocal, st.get());
  st->registered = want;
}

void ClientCore::closeLocal(ChannelState* st) {
  if (st->registered != 0) ssh_event_remove_fd(event, static_cast<socket_t>(st->local.fd()));
  st->registered = 0;
  st->local.reset();
}

// sshd frees a finished session only after it has handled the packets that arrived with our
// close, so an open sent right behind a close can meet a full table. Such an open goes back to the
// head of the queue for a moment; it fails for real only when it keeps failing with no other
// session of ours open.
bool ClientCore::retryLater(const std::shared_ptr<ChannelState>& st) {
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
      std::lock_guard lock(mu);
      st->opened = true;
      st->cv.notify_all();
      return;
    }
  }
}

// One round of work for a live channel; false once it is finished and released.
bool ClientCore::step(const std::shared_ptr<ChannelState>& st) {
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
    std::lock_guard lock(mu);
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
    // Pass the server's end of stream on once everything before it reached the socket.
    if ((remoteEof || remoteClosed) && st->toLocal.empty() && st->local && !st->localShutWrite) {
      st->localShutWrite = true;
      tcp::shutdownWrite(st->local.fd());
    }
    if (remoteClosed && !st->toLocal.empty() && st->local && !st->localFailed) {
      registerLocal(st);  // still draining to the socket
      return true;
    }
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
  if (st->relayed) registerLocal(st);
  return true;
}

void ClientCore::die(const std::string& why) {
  std::vector<std::shared_ptr<ChannelState>> all = live;
  all.insert(all.end(), waitingSessions.begin(), waitingSessions.end());
  for (auto& st : live) {
    closeLocal(st.get());
    if (st->ch != nullptr) ssh_remove_channel_callbacks(st->ch, &st->callbacks);
    st->ch = nullptr;  // freed with the session
  }
  live.clear();
  waitingSessions.clear();
  std::lock_guard lock(mu);
  deadError = why;
  for (auto& st : requests) all.push_back(st);
  requests.clear();
  for (auto& st : all) {
    if (st->error.empty()) st->error = why;
    st->opened = true;
    st->cv.notify_all();
  }
}

void ClientCore::run() {
  // Signals belong to the other threads: a handler interrupting the poll here would look like
  // a broken connection.
#ifndef _WIN32
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
  std::string why = "ssh: connection closed";
  for (;;) {
    std::deque<std::shared_ptr<ChannelState>> fresh;
    {
      std::lock_guard lock(mu);
      if (closing) break;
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
    // Pending opens and writes move on when the server's packets arrive, which wakes the poll.
    int timeout = 1000;
    if (!waitingSessions.empty() && now < holdOpensUntil) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(holdOpensUntil - now);
      timeout = static_cast<int>(std::max<int64_t>(1, left.count()));
    }
    int rc = ssh_event_dopoll(event, timeout);
    // While packets keep coming, read on before the per-channel pass.
    for (int extra = 0; rc == SSH_OK && extra < 8; ++extra) {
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
}

}  // namespace detail

using detail::ChannelState;
using detail::ClientCore;

// ---------------------------------------------------------------------------------------------

Channel::Channel(std::shared_ptr<ClientCore> core, std::shared_ptr<ChannelState> st)
    : core_(std::move(core)), st_(std::move(st)) {}

Channel::~Channel() {
  close();
}

Result<std::string> Channel::read(size_t max) {
  std::unique_lock lock(core_->mu);
  st_->cv.wait(lock, [&] {
    return !st_->in.empty() || st_->remoteEof || st_->remoteClosed || !st_->error.empty() ||
           st_->closeRequested;
  });
  if (!st_->in.empty()) {
    if (st_->in.size() <= max) return std::exchange(st_->in, std::string());
    std::string part = st_->in.substr(0, max);
    st_->in.erase(0, max);
    return part;
  }
  if (st_->remoteEof || st_->remoteClosed) return std::string();
  if (!st_->error.empty()) return fail(st_->error);
  return fail("ssh: use of closed channel");
}

Result<> Channel::write(std::string_view data) {
  std::unique_lock lock(core_->mu);
  st_->cv.wait(lock, [&] {
    return st_->out.size() < detail::kMaxQueued || !st_->error.empty() || st_->remoteClosed ||
           st_->closeRequested;
  });
  if (!st_->error.empty()) return fail(st_->error);
  if (st_->remoteClosed || st_->closeRequested || st_->eofRequested) {
    return fail("ssh: write on a closed channel");
  }
  st_->out.append(data);
  lock.unlock();
  core_->wake();
  return {};
}

Result<> Channel::closeWrite() {
  {
    std::lock_guard lock(core_->mu);
    if (!st_->error.empty()) return fail(st_->error);
    st_->eofRequested = true;
  }
  core_->wake();
  return {};
}

Result<int> Channel::wait() {
  std::unique_lock lock(core_->mu);
  st_->cv.wait(lock, [&] { return st_->remoteClosed || !st_->error.empty(); });
  if (!st_->remoteClosed) return fail(st_->error);
  if (!st_->exitSignal.empty()) return fail("ssh: process killed by signal " + st_->exitSignal);
  if (!st_->exitStatus) return fail("ssh: process exited without exit status");
  return *st_->exitStatus;
}

std::pair<std::string, Result<int>> Channel::collect() {
  std::string all;
  for (;;) {
    auto chunk = read();
    if (!chunk) return {all, fail(chunk.error())};
    if (chunk->empty()) break;
    all += *chunk;
  }
  return {all, wait()};
}

void Channel::close() {
  {
    std::lock_guard lock(core_->mu);
    if (st_->closeRequested) return;
    st_->closeRequested = true;
    st_->cv.notify_all();
  }
  core_->wake();
}

// ---------------------------------------------------------------------------------------------

Client::Client(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}

Client::~Client() {
  close();
}

void Client::close() {
  {
    std::lock_guard lock(core_->mu);
    core_->closing = true;
  }
  core_->wake();
  if (core_->io.joinable() && core_->io.get_id() != std::this_thread::get_id()) core_->io.join();
}

bool Client::closed() const {
  std::lock_guard lock(core_->mu);
  return core_->closing || !core_->deadError.empty();
}

namespace {

Result<std::unique_ptr<Channel>> openChannel(const std::shared_ptr<ClientCore>& core,
                                             const std::shared_ptr<ChannelState>& st) {
  st->core = core.get();
  {
    std::unique_lock lock(core->mu);
    if (!core->deadError.empty()) return fail(core->deadError);
    if (core->closing) return fail("ssh: connection closed");
    core->requests.push_back(st);
  }
  core->wake();
  std::unique_lock lock(core->mu);
  st->cv.wait(lock, [&] { return st->opened; });
  if (!st->error.empty()) return fail(st->error);
  return std::make_unique<Channel>(core, st);
}

struct SessionGuard {
  ssh_session s;
  tcp::Socket* sock;
  ~SessionGuard() {
    if (s != nullptr) detail::endSession(s, *sock);
  }
};

std::string libError(ssh_session s) {
  const char* e = ssh_get_error(s);
  return (e != nullptr && *e != '\0') ? e : "unknown error";
}

int kbdintLogin(ssh_session s, const DialOptions& o, std::string& abortError) {
  int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  while (rc == SSH_AUTH_INFO) {
    int n = ssh_userauth_kbdint_getnprompts(s);
    std::vector<KbdPrompt> prompts;
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      const char* p = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
      prompts.push_back({p != nullptr ? p : "", echo != 0});
    }
    std::vector<std::string> answers;
    if (o.answer) {
      auto r = o.answer(prompts);
      if (!r) {
        abortError = r.error();
        return SSH_AUTH_ERROR;
      }
      answers = std::move(*r);
    } else {
      answers.assign(prompts.size(), o.passwordText);
    }
    for (int i = 0; i < n; ++i) {
      const std::string& a = static_cast<size_t>(i) < answers.size() ? answers[i] : o.passwordText;
      ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), a.c_str());
    }
    rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  }
  return rc;
}

Result<> login(ssh_session s, const DialOptions& o) {
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) return fail("ssh: " + libError(s));
  int offered = ssh_userauth_list(s, nullptr);
  std::vector<std::string> tried{"none"};
  auto tryKbd = [&]() -> Result<bool> {
    if (!o.keyboardInteractive || (offered & SSH_AUTH_METHOD_INTERACTIVE) == 0) return false;
    tried.emplace_back("keyboard-interactive");
    std::string abortError;
    int r = kbdintLogin(s, o, abortError);
    if (!abortError.empty()) return fail(abortError);
    if (r == SSH_AUTH_ERROR) return fail("ssh: " + libError(s));
    return r == SSH_AUTH_SUCCESS;
  };
  auto tryPassword = [&]() -> Result<bool> {
    if (!o.password || (offered & SSH_AUTH_METHOD_PASSWORD) == 0) return false;
    tried.emplace_back("password");
    int r = ssh_userauth_password(s, nullptr, o.passwordText.c_str());
    if (r == SSH_AUTH_ERROR) return fail("ssh: " + libError(s));
    return r == SSH_AUTH_SUCCESS;
  };
  for (int i = 0; i < 2; ++i) {
    bool passwordTurn = (i == 0) == o.passwordFirst;
    auto r = passwordTurn ? tryPassword() : tryKbd();
    if (!r) return fail(r.error());
    if (*r) return {};
    offered = ssh_userauth_list(s, nullptr);
  }
  std::string list;
  for (const auto& t : tried) list += (list.empty() ? "" : " ") + t;
  return fail("ssh: unable to authenticate, attempted methods [" + list +
              "], no supported methods remain");
}

}  // namespace

Result<std::shared_ptr<Client>> Client::dial(const DialOptions& o, std::string* fingerprintOut) {
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { ssh_init(); });

  auto hp = tcp::splitHostPort(o.address);
  if (!hp) return fail("dial tcp " + o.address + ": " + hp.error());
  auto sock = tcp::connect(o.address, o.connectLimit);
  if (!sock) return fail(sock.error());

  SessionGuard guard{ssh_new(), &*sock};
  ssh_session s = guard.s;
  if (s == nullptr) return fail("ssh: out of memory");
  auto fd = static_cast<socket_t>(sock->fd());
  int port = hp->second;
  int no = 0;
  long limit = std::max<long>(1, static_cast<long>(o.handshakeLimit.count() / 1000));
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  ssh_options_set(s, SSH_OPTIONS_HOST, hp->first.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, o.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &limit);
  if (ssh_connect(s) != SSH_OK) return fail("ssh: handshake failed: " + libError(s));

  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) {
    return fail("ssh: handshake failed: " + libError(s));
  }
  unsigned char* hash = nullptr;
  size_t hashLen = 0;
  int hrc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen);
  ssh_key_free(key);
  if (hrc != 0) return fail("ssh: handshake failed: cannot hash the host key");
  std::string fp = fingerprintOf(hash, hashLen);
  ssh_clean_pubkey_hash(&hash);
  if (fingerprintOut != nullptr) *fingerprintOut = fp;
  if (o.hostKeyCheck) {
    if (auto ok = o.hostKeyCheck(fp); !ok) return fail("ssh: handshake failed: " + ok.error());
  }
  if (auto ok = login(s, o); !ok) return fail(ok.error());

  auto core = std::make_shared<ClientCore>();
  auto waker = wakeup::Wakeup::create();
  if (!waker) return fail("ssh: " + waker.error());
  core->waker = std::move(*waker);
  ssh_set_blocking(s, 0);
  core->event = ssh_event_new();
  if (core->event == nullptr || ssh_event_add_session(core->event, s) != SSH_OK ||
      ssh_event_add_fd(core->event, static_cast<socket_t>(core->waker->fd()), POLLIN,
                       detail::onWake, core->waker.get()) != SSH_OK) {
    if (core->event != nullptr) ssh_event_free(core->event);
    return fail("ssh: cannot set up the connection's event loop");
  }
  core->session = s;
  guard.s = nullptr;
  core->sock = std::move(*sock);
  core->io = std::thread([c = core.get()] { c->run(); });
  return std::shared_ptr<Client>(new Client(core));
}

Result<std::unique_ptr<Channel>> Client::exec(const std::string& command) {
  auto st = std::make_shared<ChannelState>();
  st->kind = detail::Kind::Exec;
  st->command = command;
  return openChannel(core_, st);
}

Result<std::unique_ptr<Channel>> Client::shell(const PtyRequest& pty) {
  auto st = std::make_shared<ChannelState>();
  st->kind = detail::Kind::Shell;
  st->pty = pty;
  return openChannel(core_, st);
}

Result<> Client::relay(const std::string& host, int port, tcp::Socket local) {
  auto st = std::make_shared<ChannelState>();
  st->kind = detail::Kind::Direct;
  st->host = host;
  st->port = port;
  st->relayed = true;
  tcp::setNonBlocking(local.fd());
  st->local = std::move(local);
  st->core = core_.get();
  {
    std::lock_guard lock(core_->mu);
    if (!core_->deadError.empty()) return fail(core_->deadError);
    if (core_->closing) return fail("ssh: connection closed");
    core_->requests.push_back(st);
  }
  core_->wake();
  return {};
}

Result<std::unique_ptr<Channel>> Client::directTcpip(const std::string& host, int port) {
  auto st = std::make_shared<ChannelState>();
  st->kind = detail::Kind::Direct;
  st->host = host;
  st->port = port;
  return openChannel(core_, st);
}

}  // namespace kestrava::ssh
