#include "ssh/tunnel.h"

#include <condition_variable>
#include <mutex>
#include <thread>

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

void sshTunnel::serve() {
  for (;;) {
    auto conn = tcp::accept(ln_.fd());
    if (!conn || closed_.load()) return;
    std::thread(forward, std::move(*conn), client_, remoteHost_, remotePort_).detach();
  }
}

// Relays one browser connection. When the browser only half-closes (ends its sending side),
// the end is passed on and the answer still flows back; any other end of either direction
// closes both sides, which ends the other copy too, so no thread is left waiting.
void sshTunnel::forward(tcp::Socket local, const std::shared_ptr<Client>& client,
                        const std::string& host, int port) {
  auto remote = client->directTcpip(host, port);
  if (!remote) return;  // `local` closes on the way out
  std::shared_ptr<Channel> stream = std::move(*remote);

  std::mutex mu;
  std::condition_variable cv;
  bool upEnded = false;
  bool upClean = false;
  bool downEnded = false;
  tcp::Fd fd = local.fd();
  std::thread up([&, fd] {
    std::string buf(size_t{64} * 1024, '\0');
    bool clean = false;
    for (;;) {
      auto n = tcp::recvSome(fd, buf.data(), buf.size());
      if (n && *n == 0) clean = static_cast<bool>(stream->closeWrite());
      if (!n || *n == 0 || !stream->write(std::string_view(buf.data(), *n))) break;
    }
    std::lock_guard lock(mu);
    upEnded = true;
    upClean = clean;
    cv.notify_all();
  });
  std::thread down([&, fd] {
    for (;;) {
      auto data = stream->read();
      if (!data || data->empty() || !tcp::sendAll(fd, data->data(), data->size())) break;
    }
    std::lock_guard lock(mu);
    downEnded = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return downEnded || (upEnded && !upClean); });
  }
  stream->close();
  tcp::shutdownBoth(fd);
  up.join();
  down.join();
}

void dropTunnelLocked(sshSession& s) {
  if (s.tunnel) {
    s.tunnel->close();
    s.tunnel.reset();
  }
}

SSHResult remoteOpenPanel(sshSession& s, const std::function<void(const std::string&)>& openURL) {
  {
    std::unique_lock lock(s.mu);
    if (!s.client) return failResult("Chưa kết nối SSH.");
    if (!s.tunnel) {
      auto ln = tcp::listen(kTunnelListenIP, kTunnelListenPort);
      if (!ln) {
        return failResult("Không mở được cổng cục bộ 127.0.0.1:18443: " + ln.error());
      }
      int port = s.remotePanelPort >= 1 && s.remotePanelPort <= 65535 ? s.remotePanelPort
                                                                      : kDefaultPanelPort;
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
  std::lock_guard lock(s.mu);
  dropTunnelLocked(s);
  return okResult("Đã đóng tunnel.");
}

void setRemotePanelPort(sshSession& s, int port) {
  std::lock_guard lock(s.mu);
  s.remotePanelPort = port;
}

}  // namespace kestrava::ssh
