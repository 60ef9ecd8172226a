// Proxy-core stand-in: a child process with the core's image name. With -listen it also holds
// the core's API and proxy ports on loopback, so that port checks have something to find.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

int listenOn(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  bool listen = false;
  for (int i = 1; i < argc; ++i) listen = listen || std::strcmp(argv[i], "-listen") == 0;
  std::vector<pollfd> fds;
  if (listen) {
    for (uint16_t port : {9090, 7890}) {
      int fd = listenOn(port);
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
  }
  if (fds.empty()) {
    for (;;) ::pause();
  }
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (auto& p : fds) {
      if ((p.revents & POLLIN) != 0) {
        int c = ::accept(p.fd, nullptr, nullptr);
        if (c >= 0) ::close(c);
      }
    }
  }
}
