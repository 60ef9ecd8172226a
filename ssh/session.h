#pragma once
// The one SSH session of the manager: at most one connected client, the host key awaiting the
// user's trust, the password in force (sudo may need it), the cached privilege mode and the
// panel tunnel. `mu` is held only to read or change fields and to close the previous client and
// tunnel listener; no dial, command or file access runs under it, and it is never held together
// with the App's configuration locks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "ssh/client.h"
#include "ssh/records.h"

namespace kestrava::ssh {

enum privMode : int {
  privNone = 0,
  privRoot = 1,
  privSudoNoPassword = 2,
  privSudoPassword = 3,
};

class sshTunnel;
struct LoginKey;

// A key login's credentials: a key in memory, or the SSH agent's keys.
struct KeyAuth {
  std::shared_ptr<const LoginKey> key;
  bool agent = false;
  bool any() const { return key != nullptr || agent; }
};

struct sshSession {
  Mutex mu;
  std::shared_ptr<Client> client GUARDED_BY(mu);
  SSHConn meta GUARDED_BY(mu);
  std::shared_ptr<sshTunnel> tunnel GUARDED_BY(mu);
  std::string pendingAddr GUARDED_BY(mu);
  std::string pendingFp GUARDED_BY(mu);
  std::string password GUARDED_BY(mu);
  // The key this connection logged in with (none after a password login): a later check that
  // key login still works uses it.
  KeyAuth keyAuth GUARDED_BY(mu);
  privMode priv GUARDED_BY(mu) = privNone;
  bool privKnown GUARDED_BY(mu) = false;
  int remotePanelPort GUARDED_BY(mu) = 0;
  std::string prePublicProxyHost GUARDED_BY(mu);
  // The change lock of the connected client (a new one per connection): operations that change
  // the server run one after another on it (ssh/runner.h ServerChange). Held across remote
  // commands: never taken while holding mu.
  std::shared_ptr<std::mutex> changeMu GUARDED_BY(mu);
  // Counts connects and disconnects: a reconnect begun for an older connection sees the change
  // and stops (ssh/reconnect.h).
  uint64_t generation GUARDED_BY(mu) = 0;
  // The connection dropped by itself and the session is dialling the same server again.
  bool reconnecting GUARDED_BY(mu) = false;
  // Tells the page how the link stands when it changes by itself (set once by the App before
  // the first connect; called without mu held).
  std::function<void(const std::string& state, const std::string& message)> onLinkState
      GUARDED_BY(mu);
  // Threads that follow a lost link (ssh/reconnect.h) still running: the session outlives them.
  int watchers GUARDED_BY(mu) = 0;
  std::condition_variable watchersDone;

  sshSession() = default;
  sshSession(const sshSession&) = delete;
  sshSession& operator=(const sshSession&) = delete;
  // Ends any reconnect under way and waits for its thread.
  ~sshSession();
};

// The one connect routine (bound methods SSHConnect, SSHConnectSaved and the password change).
SSHResult sshConnectCore(sshSession& s, const std::string& host, int port, const std::string& user,
                         const std::string& password, const std::string& newPassword,
                         bool remember);
// Bound method SSHConnect: a login with the password as it stands.
SSHResult sshConnect(sshSession& s, const std::string& host, int port, const std::string& user,
                     const std::string& password, bool remember);

struct DialResult {
  std::shared_ptr<Client> client;
  std::string fingerprint;  // also filled on failure once the server showed its key
  std::string effectivePassword;
  bool changedByServer = false;
  std::string error;  // empty on success
  DialFailure failure = DialFailure::Other;
  // The server asked for a new password and none was given.
  bool passwordChangeRequired = false;
};

// One authenticated dial: keyboard-interactive first (new-password prompts answered with
// `newPassword`), then password; the host key checked against the trust store; 12 s to connect.
DialResult sshDial(const std::string& host, int port, const std::string& user,
                   const std::string& password, const std::string& newPassword,
                   std::chrono::milliseconds connectLimit = std::chrono::seconds(12));

// What every dial of the session starts from: the address as the trust store keys it, the user,
// 12 s to connect, and the host key accepted only when it is the one trusted for that address
// (its fingerprint recorded in `fingerprint` when given). The login methods are the caller's.
DialOptions sessionDialOptions(const std::string& host, int port, const std::string& user,
                               std::string* fingerprint = nullptr);

// The server's key fingerprint without logging in.
tl::expected<std::string, DialError> probeHostKey(const std::string& host, int port);

// The trust-on-first-use step of every connect: none when the address is trusted, else the
// result to hand back ("NEEDS_TRUST" with the fingerprint, or why the key could not be read).
std::optional<SSHResult> requireTrust(sshSession& s, const std::string& host, int port)
    EXCLUDES(s.mu);
// Makes a logged-in client the session's connection, closing the previous one and its tunnel.
void installClient(sshSession& s, const std::shared_ptr<Client>& client, SSHConn meta,
                   std::string password, KeyAuth keyAuth) EXCLUDES(s.mu);

SSHResult sshTrust(sshSession& s) EXCLUDES(s.mu);
SSHConn sshStatus(sshSession& s) EXCLUDES(s.mu);
SSHResult sshDisconnect(sshSession& s) EXCLUDES(s.mu);

}  // namespace kestrava::ssh
