// What other threads call: Channel's blocking, thread-safe reads and writes, and the Client's
// requests for new channels, handed to the I/O thread through its queue.
#include <utility>

#include "ssh/client_core.h"

namespace kestrava::ssh {

using detail::ChannelState;
using detail::ClientCore;

namespace {

// The end of a closed channel as wait() reports it.
Result<int> exitResult(const ChannelState& st) REQUIRES(st.mu) {
  // Expects the channel to be closed by the remote side or to carry an error. Without a remote
  // close the connection's error is the result; after one, a signal takes precedence over an exit
  // status, and having neither is a failure too.
  if (!st.remoteClosed) return fail(st.error);
  if (!st.exitSignal.empty()) return fail("ssh: process killed by signal " + st.exitSignal);
  if (!st.exitStatus) return fail("ssh: process exited without exit status");
  return *st.exitStatus;
}

}  // namespace

Channel::Channel(std::shared_ptr<ClientCore> core, std::shared_ptr<ChannelState> st)
    : core_(std::move(core)), st_(std::move(st)) {}

Channel::~Channel() {
  // Only requests the close and does not wait for the remote side.
  close();
}

Result<std::string> Channel::read(size_t max) {
  MutexLock lock(st_->mu);
  // Sleeps until there is data or a reason why none will come. Buffered data is handed out first,
  // even after an end or an error; an empty string then means the end of the stream.
  lock.wait(st_->cv, [&]() REQUIRES(st_->mu) {
    return !st_->in.empty() || st_->remoteEof || st_->remoteClosed || !st_->error.empty() ||
           st_->closeRequested;
  });
  if (!st_->in.empty()) {
    // With 10 bytes buffered and max 4, the caller gets 4 and the other 6 stay for the next read.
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
  MutexLock lock(st_->mu);
  // Holds the writer back while the queue is full. The limit is tested before appending, so a
  // single large write can take the queue past it. Success means queued, not sent.
  lock.wait(st_->cv, [&]() REQUIRES(st_->mu) {
    return st_->out.size() < detail::kMaxQueued || !st_->error.empty() || st_->remoteClosed ||
           st_->closeRequested;
  });
  if (!st_->error.empty()) return fail(st_->error);
  if (st_->remoteClosed || st_->closeRequested || st_->eofRequested) {
    return fail("ssh: write on a closed channel");
  }
  st_->out.append(data);
  // Released first, so the woken I/O thread does not run straight into this lock.
  lock.unlock();
  core_->wake();
  return {};
}

Result<> Channel::closeWrite() {
  {
    MutexLock lock(st_->mu);
    if (!st_->error.empty()) return fail(st_->error);
    // Only a flag: bytes queued earlier stay in `out`, and reading goes on as before.
    st_->eofRequested = true;
  }
  core_->wake();
  return {};
}

Result<int> Channel::wait() {
  MutexLock lock(st_->mu);
  // A local close() alone does not end this wait; it takes the remote close or an error.
  lock.wait(st_->cv, [&]() REQUIRES(st_->mu) { return st_->remoteClosed || !st_->error.empty(); });
  return exitResult(*st_);
}

// Gathers output until the stream ends, then waits for the exit, both against the same deadline.
// Every return carries the output received so far, failures included.
std::pair<std::string, Result<int>> Channel::collect(
    std::chrono::steady_clock::time_point deadline) {
  std::string all;
  MutexLock lock(st_->mu);
  for (;;) {
    bool ready = lock.waitUntil(st_->cv, deadline, [&]() REQUIRES(st_->mu) {
      return !st_->in.empty() || st_->remoteEof || st_->remoteClosed || !st_->error.empty() ||
             st_->closeRequested;
    });
    // Taken before `ready` is tested, so output is not lost when the deadline passes.
    all += std::exchange(st_->in, std::string());
    if (!ready) return {all, fail(kDeadlineExceeded)};
    if (st_->remoteEof || st_->remoteClosed) break;
    if (!st_->error.empty()) return {all, fail(st_->error)};
    if (st_->closeRequested) return {all, fail("ssh: use of closed channel")};
  }
  // The end of output can come before the exit status, which is final only once the remote side
  // has closed.
  bool ended = lock.waitUntil(st_->cv, deadline, [&]() REQUIRES(st_->mu) {
    return st_->remoteClosed || !st_->error.empty() || st_->closeRequested;
  });
  all += std::exchange(st_->in, std::string());
  if (!ended) return {all, fail(kDeadlineExceeded)};
  if (!st_->remoteClosed && st_->error.empty()) return {all, fail("ssh: use of closed channel")};
  return {all, exitResult(*st_)};
}

std::pair<std::string, Result<int>> Channel::collect() {
  std::string all;
  for (;;) {
    // An error returns the partial output; an empty chunk is the end of the stream, after which
    // only the exit is awaited.
    auto chunk = read();
    if (!chunk) return {all, fail(chunk.error())};
    if (chunk->empty()) break;
    all += *chunk;
  }
  return {all, wait()};
}

void Channel::close() {
  {
    MutexLock lock(st_->mu);
    // Makes repeated calls harmless, including the one from the destructor.
    if (st_->closeRequested) return;
    st_->closeRequested = true;
    // Wakes local readers and writers, whose wait conditions include closeRequested.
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
    MutexLock lock(core_->mu);
    core_->closing = true;
  }
  core_->wake();
  // The I/O thread ends by itself once it sees `closing`; it must not wait for itself.
  if (core_->ioId.load() == std::this_thread::get_id()) return;
  // Serialises callers, so that only one joins the thread and the others find it no longer
  // joinable.
  MutexLock join(core_->joinMu);
  if (core_->io.joinable()) core_->io.join();
}

void Client::onLost(std::function<void(const std::string&)> fn) {
  std::string why;
  {
    MutexLock lock(core_->mu);
    // After a deliberate close the callback is dropped. Otherwise it is stored, replacing an
    // earlier one, or, if the connection is already dead, called at once on this thread with the
    // lock released, so it may use the Client.
    if (core_->closing) return;
    if (core_->deadError.empty()) {
      core_->onLost = std::move(fn);
      return;
    }
    why = core_->deadError;
  }
  fn(why);
}

bool Client::closed() const {
  MutexLock lock(core_->mu);
  return core_->closing || !core_->deadError.empty();
}

namespace {

// Hands a new channel to the I/O thread.
Result<> request(ClientCore& core, const std::shared_ptr<ChannelState>& st) {
  // Set before queueing, because the I/O thread may pick the channel up as soon as it is in the
  // list.
  st->core = &core;
  {
    MutexLock lock(core.mu);
    // Checked under the same lock as the push, so nothing is queued once the connection is seen as
    // dead or closing.
    if (!core.deadError.empty()) return fail(core.deadError);
    if (core.closing) return fail("ssh: connection closed");
    core.requests.push_back(st);
  }
  core.wake();
  return {};
}

Result<std::unique_ptr<Channel>> openChannel(const std::shared_ptr<ClientCore>& core,
                                             const std::shared_ptr<ChannelState>& st) {
  if (auto r = request(*core, st); !r) return fail(r.error());
  MutexLock lock(st->mu);
  // Waits for `opened` alone, so the I/O thread has to set it for a refused channel as well; the
  // error then tells the two apart.
  lock.wait(st->cv, [&]() REQUIRES(st->mu) { return st->opened; });
  if (!st->error.empty()) return fail(st->error);
  return std::make_unique<Channel>(core, st);
}

}  // namespace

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

Result<std::unique_ptr<Channel>> Client::directTcpip(const std::string& host, int port) {
  auto st = std::make_shared<ChannelState>();
  st->kind = detail::Kind::Direct;
  st->host = host;
  st->port = port;
  return openChannel(core_, st);
}

Result<> Client::relay(const std::string& host, int port, tcp::Socket local) {
  auto st = std::make_shared<ChannelState>();
  st->kind = detail::Kind::Direct;
  st->host = host;
  st->port = port;
  st->relayed = true;
  // The I/O thread serves this socket along with the connection, so a blocking call on it would
  // stall everything else.
  tcp::setNonBlocking(local.fd());
  st->local = std::move(local);
  // Does not wait for the channel to open: success means only that the request was queued.
  return request(*core_, st);
}

}  // namespace kestrava::ssh
