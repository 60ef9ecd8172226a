#include "ssh/reconnect.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "ssh/errors.h"
#include "ssh/key_connect.h"
#include "ssh/tunnel.h"

namespace kestrava::ssh {

namespace {

// A server that does not answer a connect within this is tried again, rather than waited for:
// the network may be back by then, and a fresh connect is answered at once where the old one
// would wait for its next retransmission.
constexpr auto kRedialLimit = std::chrono::seconds(3);

struct Target {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  KeyAuth key;  // a key login logs in again with its key
  uint64_t generation = 0;
};

void tell(sshSession& s, const std::string& state, const std::string& message) {
  std::function<void(const std::string&, const std::string&)> notify;
  {
    MutexLock lock(s.mu);
    notify = s.onLinkState;
  }
  if (notify) notify(state, message);
}

bool stillWanted(sshSession& s, uint64_t generation) {
  MutexLock lock(s.mu);
  return s.generation == generation && s.reconnecting;
}

// Sleeps, waking often enough to stop soon after a disconnect or another connect.
bool pause(sshSession& s, uint64_t generation, std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (!stillWanted(s, generation)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return stillWanted(s, generation);
}

// The connection cannot come back by itself (the key changed, the password no longer works).
void giveUp(sshSession& s, uint64_t generation, const std::string& why) {
  {
    MutexLock lock(s.mu);
    if (s.generation != generation) return;
    dropTunnelLocked(s);
    s.reconnecting = false;
    s.password.clear();
    s.remotePanelPort = 0;
    s.prePublicProxyHost.clear();
    ++s.generation;
  }
  tell(s, kLinkLost, "Mất kết nối tới VPS và không kết nối lại được: " + why);
}

bool install(sshSession& s, const Target& t, const DialResult& d) {
  {
    MutexLock lock(s.mu);
    if (s.generation != t.generation || !s.reconnecting) return false;
    s.client = d.client;
    s.meta = SSHConn{true, t.host, t.port, t.user, d.fingerprint, t.key.any() ? "key" : "password"};
    s.reconnecting = false;
    s.changeMu = std::make_shared<std::mutex>();
    // Rights are read again on the new connection; the server, its panel port and what was
    // remembered before publishing are the same.
    s.priv = privNone;
    s.privKnown = false;
    if (s.tunnel) s.tunnel->rebind(d.client);
  }
  watchConnection(s, d.client);
  tell(s, kLinkConnected, "Đã kết nối lại " + t.user + "@" + t.host);
  return true;
}

void redial(sshSession& s, const Target& t) {
  for (int attempt = 0;; ++attempt) {
    if (!pause(s, t.generation, reconnectDelay(attempt))) return;
    auto d = t.key.any() ? sshDialKey(t.host, t.port, t.user, t.key)
                         : sshDial(t.host, t.port, t.user, t.password, "", kRedialLimit);
    if (d.error.empty()) {
      if (!install(s, t, d)) d.client->close();
      return;
    }
    if (d.failure == DialFailure::HostKeyRejected || d.failure == DialFailure::Authentication ||
        d.passwordChangeRequired) {
      giveUp(s, t.generation, sshErr(DialError{d.failure, d.error}));
      return;
    }
  }
}

// The client dropped: unless the session has moved on, show it as not connected and dial again.
void linkLost(sshSession& s, const std::weak_ptr<Client>& weak) {
  Target t;
  std::shared_ptr<Client> dead = weak.lock();
  {
    MutexLock lock(s.mu);
    if (!dead || s.client != dead) return;
    s.client.reset();
    t = Target{s.meta.host, s.meta.port, s.meta.user, s.password, s.keyAuth, s.generation};
    s.meta = SSHConn{};
    s.priv = privNone;
    s.privKnown = false;
    s.reconnecting = !t.password.empty() || t.key.any();
  }
  dead.reset();
  if (t.password.empty() && !t.key.any()) {
    giveUp(s, t.generation, "không còn mật khẩu để đăng nhập lại.");
    return;
  }
  tell(s, kLinkReconnecting,
       "Mất kết nối tới VPS — đang thử kết nối lại " + t.user + "@" + t.host + "…");
  redial(s, t);
}

}  // namespace

std::chrono::milliseconds reconnectDelay(int attempt) {
  // An attempt while the network is away costs one connect that fails at once, or one packet
  // that goes unanswered: cheap enough to go on every second for as long as it takes.
  static constexpr std::chrono::milliseconds kSteps[] = {
      std::chrono::milliseconds(200), std::chrono::milliseconds(500), std::chrono::seconds(1)};
  constexpr int kLast = static_cast<int>(std::size(kSteps)) - 1;
  return kSteps[std::min(std::max(attempt, 0), kLast)];
}

void watchConnection(sshSession& s, const std::shared_ptr<Client>& client) {
  std::weak_ptr<Client> weak = client;
  // On the connection's I/O thread: hand over at once, the dial takes its time.
  client->onLost([&s, weak](const std::string&) {
    {
      MutexLock lock(s.mu);
      ++s.watchers;
    }
    std::thread([&s, weak] {
      linkLost(s, weak);
      MutexLock lock(s.mu);
      --s.watchers;
      s.watchersDone.notify_all();
    }).detach();
  });
}

}  // namespace kestrava::ssh
