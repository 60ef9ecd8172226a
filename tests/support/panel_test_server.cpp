#include "tests/support/panel_test_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace kestrava::testing {

PanelTestServer::PanelTestServer(int listenFd, size_t bulkBytes)
    : listenFd_(listenFd), bulkBytes_(bulkBytes) {
  TempDir dir;
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 1 -subj /CN=localhost -keyout " +
      dir.file("key.pem") + " -out " + dir.file("cert.pem") + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(ctx, dir.file("cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, dir.file("key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the panel certificate");
  }
  ctx_ = ctx;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

PanelTestServer::~PanelTestServer() {
  stop_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listenFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void PanelTestServer::acceptLoop() {
  for (;;) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0 || stop_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    workers_.emplace_back([this, fd] { serveOne(fd); });
  }
}

void PanelTestServer::serveOne(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    auto sp1 = req.find(' ');
    auto sp2 = req.find(' ', sp1 + 1);
    std::string path = sp1 != std::string::npos && sp2 != std::string::npos
                           ? req.substr(sp1 + 1, sp2 - sp1 - 1)
                           : "?";
    std::string body = path == "/bulk" ? std::string(bulkBytes_, 'b') : "panel:" + path;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string all = head + body;
    size_t off = 0;
    while (off < all.size()) {
      int n = SSL_write(ssl, all.data() + off,
                        static_cast<int>(std::min<size_t>(all.size() - off, 1 << 20)));
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    SSL_shutdown(ssl);
    ++served_;
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace kestrava::testing
