// Opening a connection on the caller's thread: the TCP connect within its limit, the handshake,
// the host-key judgement and the login; then the I/O thread takes the session over.
#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <mutex>

#include "platform/base64.h"
#include "ssh/client_core.h"
#include "ssh/login.h"

namespace kestrava::ssh {

std::string fingerprintOf(const unsigned char* hash, size_t len) {
  std::string b64 = base64::encode(std::string_view(reinterpret_cast<const char*>(hash), len));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

namespace detail {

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

namespace {

DialFailure dialFailureOf(tcp::DialFailure kind) {
  switch (kind) {
    case tcp::DialFailure::Timeout:
      return DialFailure::Timeout;
    case tcp::DialFailure::Refused:
      return DialFailure::Refused;
    default:
      return DialFailure::Other;
  }
}

struct SessionGuard {
  ssh_session s;
  tcp::Socket* sock;
  ~SessionGuard() {
    if (s != nullptr) endSession(s, *sock);
  }
};

// The SHA-256 fingerprint of the server's key, once the handshake has it.
Result<std::string> serverFingerprint(ssh_session s) {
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
  return fp;
}

// Hands a logged-in session to a new I/O thread.
Result<std::shared_ptr<ClientCore>> startCore(ssh_session s, tcp::Socket& sock) {
  auto core = std::make_shared<ClientCore>();
  auto waker = wakeup::Wakeup::create();
  if (!waker) return fail("ssh: " + waker.error());
  core->waker = std::move(*waker);
  ssh_set_blocking(s, 0);
  core->event = ssh_event_new();
  if (core->event == nullptr || ssh_event_add_session(core->event, s) != SSH_OK ||
      ssh_event_add_fd(core->event, static_cast<socket_t>(core->waker->fd()), POLLIN, onWake,
                       core->waker.get()) != SSH_OK) {
    if (core->event != nullptr) ssh_event_free(core->event);
    return fail("ssh: cannot set up the connection's event loop");
  }
  core->session = s;
  core->sock = std::move(sock);
  ssh_set_counters(s, nullptr, &core->received);
  core->keepAlive = KeepAlive(KeepAlive::Clock::now());
  MutexLock join(core->joinMu);
  core->io = std::thread([c = core.get()] {
    c->ioId = std::this_thread::get_id();
    c->run();
  });
  return core;
}

}  // namespace
}  // namespace detail

tl::expected<std::shared_ptr<Client>, DialError> Client::dial(const DialOptions& o,
                                                              std::string* fingerprintOut) {
  auto failed = [](DialFailure kind, std::string text) {
    return tl::unexpected(DialError{kind, std::move(text)});
  };
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { ssh_init(); });

  auto hp = tcp::splitHostPort(o.address);
  if (!hp) return failed(DialFailure::Other, "dial tcp " + o.address + ": " + hp.error());
  auto sock = tcp::connect(o.address, o.connectLimit);
  if (!sock) return failed(detail::dialFailureOf(sock.error().kind), sock.error().text);

  detail::SessionGuard guard{ssh_new(), &*sock};
  ssh_session s = guard.s;
  if (s == nullptr) return failed(DialFailure::Other, "ssh: out of memory");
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
  if (ssh_connect(s) != SSH_OK) {
    return failed(DialFailure::Other, "ssh: handshake failed: " + detail::libError(s));
  }

  auto fp = detail::serverFingerprint(s);
  if (!fp) return failed(DialFailure::Other, fp.error());
  if (fingerprintOut != nullptr) *fingerprintOut = *fp;
  if (o.hostKeyCheck) {
    if (auto ok = o.hostKeyCheck(*fp); !ok) {
      return failed(DialFailure::HostKeyRejected, "ssh: handshake failed: " + ok.error());
    }
  }
  if (auto ok = detail::login(s, o); !ok) return tl::unexpected(ok.error());

  auto core = detail::startCore(s, *sock);
  if (!core) return failed(DialFailure::Other, core.error());
  guard.s = nullptr;
  return std::shared_ptr<Client>(new Client(*core));
}

}  // namespace kestrava::ssh
