// kestrava-systemd: the service manager of the test server. It owns every unit's processes (as
// their parent and as the reaper of their orphans), writes the journal, and answers systemctl
// over a Unix socket. Started once by the test server's set-up, before sshd.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "commands.h"
#include "manager.h"
#include "protocol.h"

namespace {

bool sendLine(int fd, const std::string& line) {
  std::string msg = line + "\n";
  size_t off = 0;
  while (off < msg.size()) {
    ssize_t n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void serve(int fd) {
  std::string request;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') request += c;
  ucred cred{};
  socklen_t len = sizeof cred;
  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
  auto j = nlohmann::json::parse(request, nullptr, false);
  sysd::Reply r;
  if (!j.is_object() || !j["argv"].is_array()) {
    r.err("Failed to connect to bus: Protocol error\n");
    r.code = 1;
  } else {
    r = sysd::systemctl(j["argv"].get<std::vector<std::string>>(), cred.uid);
  }
  for (const auto& [stream, text] : r.chunks) {
    sendLine(fd, nlohmann::json{{"fd", stream}, {"text", text}}.dump(
                     -1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  sendLine(fd, nlohmann::json{{"exit", r.code}}.dump());
  ::close(fd);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::mkdir(sysd::kRuntimeDir, 0755);
  ::unlink(sysd::kSocketPath);
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sysd::kSocketPath);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 64) != 0) {
    std::perror("kestrava-systemd: cannot listen");
    return 1;
  }
  // Everyone may ask; what needs root is decided per call from the peer's credentials.
  ::chmod(sysd::kSocketPath, 0666);
  sysd::startReaper();
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
