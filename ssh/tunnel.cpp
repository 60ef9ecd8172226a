#include "ssh/tunnel.h"

#include <thread>

#include "ssh/runner.h"
#include "ssh/session.h"

namespace kestrava::ssh {

sshTunnel::sshTunnel(tcp::Socket ln, std::shared_ptr<Client> client, int panelPort)
    : ln_(std::move(ln)),
      client_(std::move(client)),
      remotePort_(panelPort),
      remoteAddr_("127.0.0.1:" + std::to_string(panelPort)) {}

sshTunnel::~sshTunnel() {
  close();
}

void sshTunnel::serveInBackground() {
  // The thread keeps the tunnel (and so the listener) alive until its loop ends.
  std::thread([self = shared_from_this()] { self->serve(); }).detach();
}

void sshTunnel::close() {
  if (closed_.exchange(true)) return;
  tcp::shutdownListener(ln_.fd());
}

// Each accepted connection is relayed by the SSH connection's own I/O thread: no thread per
// connection, and no hand-off between threads on the way. A connection that the server refuses
// to forward is closed at once; the tunnel keeps accepting.
void sshTunnel::serve() {
  for (;;) {
    auto conn = tcp::accept(ln_.fd());
    if (!conn || closed_.load()) return;
    std::shared_ptr<Client> client;
    {
      MutexLock lock(mu_);
      client = client_;
    }
    // While the connection is down the relay fails and the local connection is closed at once.
    (void)client->relay(remoteHost_, remotePort_, std::move(*conn));
  }
}

void sshTunnel::rebind(std::shared_ptr<Client> client) {
  MutexLock lock(mu_);
  client_ = std::move(client);
}

namespace {

int tunnelPortFor(int recorded) {
  return recorded >= 1 && recorded <= 65535 ? recorded : kDefaultPanelPort;
}

void recordPanelPortLocked(sshSession& s, int port) REQUIRES(s.mu) {
  s.remotePanelPort = port;
  if (s.tunnel && s.tunnel->remotePort() != tunnelPortFor(port)) dropTunnelLocked(s);
}

}  // namespace

void dropTunnelLocked(sshSession& s) {
  if (s.tunnel) {
    s.tunnel->close();
    s.tunnel.reset();
  }
}

SSHResult remoteOpenPanel(sshSession& s, const std::function<void(const std::string&)>& openURL) {
  {
    MutexLock lock(s.mu);
    if (!s.client) return notConnectedResult();
    if (!s.tunnel) {
      auto ln = tcp::listen(kTunnelListenIP, kTunnelListenPort);
      if (!ln) {
        return failResult("Không mở được cổng cục bộ 127.0.0.1:18443: " + ln.error());
      }
      int port = tunnelPortFor(s.remotePanelPort);
      auto t = std::make_shared<sshTunnel>(std::move(*ln), s.client, port);
      s.tunnel = t;
      lock.unlock();
      t->serveInBackground();
      if (openURL) openURL(kTunnelURL);
      return okResult(
          "Đã mở SSH tunnel. Panel: https://localhost:18443 — chấp nhận cảnh báo chứng chỉ tự ký "
          "khi trình duyệt hỏi.");
    }
  }
  if (openURL) openURL(kTunnelURL);
  return okResult("Đã mở panel qua tunnel: https://localhost:18443");
}

SSHResult remoteCloseTunnel(sshSession& s) {
  MutexLock lock(s.mu);
  dropTunnelLocked(s);
  return okResult("Đã đóng tunnel.");
}

void setRemotePanelPort(sshSession& s, const std::shared_ptr<Client>& client, int port) {
  MutexLock lock(s.mu);
  if (s.client == client) recordPanelPortLocked(s, port);
}

void setRemotePanelPort(sshSession& s, int port) {
  MutexLock lock(s.mu);
  recordPanelPortLocked(s, port);
}

}  // namespace kestrava::ssh
