#pragma once
// A small HTTPS server with a throw-away self-signed certificate, standing for the engine's
// panel behind the SSH tunnel. It serves on a socket the test hands it (for instance one
// listening inside the test server's network) and answers every GET with "panel:<path>", or
// with `bulkBytes` bytes of data for the path "/bulk".
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrava::testing {

class PanelTestServer {
 public:
  explicit PanelTestServer(int listenFd, size_t bulkBytes = 0);
  ~PanelTestServer();
  PanelTestServer(const PanelTestServer&) = delete;
  PanelTestServer& operator=(const PanelTestServer&) = delete;

  int served() const { return served_.load(); }

 private:
  void acceptLoop();
  void serveOne(int fd);

  int listenFd_;
  size_t bulkBytes_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace kestrava::testing
