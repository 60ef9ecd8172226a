#pragma once
// The panel tunnel: a listener on 127.0.0.1:18443 whose every connection is relayed through the
// session's SSH connection to the panel port on the server's own 127.0.0.1.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "platform/tcp.h"
#include "ssh/client.h"
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::ssh {

inline constexpr const char* kTunnelListenIP = "127.0.0.1";
inline constexpr int kTunnelListenPort = 18443;
inline constexpr const char* kTunnelURL = "https://localhost:18443";
inline constexpr int kDefaultPanelPort = 8443;

class sshTunnel : public std::enable_shared_from_this<sshTunnel> {
 public:
  sshTunnel(tcp::Socket ln, std::shared_ptr<Client> client, int panelPort);
  ~sshTunnel();
  sshTunnel(const sshTunnel&) = delete;
  sshTunnel& operator=(const sshTunnel&) = delete;

  // Starts the accept loop on a thread of its own.
  void serveInBackground();
  // Stops accepting; connections already relayed go on until either side ends them.
  void close();
  // Relays new connections through another client: the session's new connection after the old
  // one dropped, so that the local port, and the browser tab on it, stay the same.
  void rebind(std::shared_ptr<Client> client);
  const std::string& remoteAddr() const { return remoteAddr_; }
  int remotePort() const { return remotePort_; }

 private:
  void serve();

  tcp::Socket ln_;
  Mutex mu_;
  std::shared_ptr<Client> client_ GUARDED_BY(mu_);
  std::string remoteHost_ = "127.0.0.1";
  int remotePort_;
  std::string remoteAddr_;
  std::atomic<bool> closed_{false};
};

// Bound methods RemoteOpenPanel and RemoteCloseTunnel; `openURL` reaches the browser.
SSHResult remoteOpenPanel(sshSession& s, const std::function<void(const std::string&)>& openURL)
    EXCLUDES(s.mu);
SSHResult remoteCloseTunnel(sshSession& s) EXCLUDES(s.mu);
// The server's panel port as last read or written on `client`; nothing changes when the
// session has moved to another connection meanwhile. An open tunnel to another port is closed,
// so that the next open forwards to the port the panel listens on now.
void setRemotePanelPort(sshSession& s, const std::shared_ptr<Client>& client, int port)
    EXCLUDES(s.mu);
// The same for the session's current connection.
void setRemotePanelPort(sshSession& s, int port) EXCLUDES(s.mu);

// Closes the listener of the session's tunnel and drops it.
void dropTunnelLocked(sshSession& s) REQUIRES(s.mu);

}  // namespace kestrava::ssh
