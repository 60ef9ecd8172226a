// systemctl for the test server: hands its command line to the service manager and prints
// what it answers, keeping the order of standard output and standard error.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol.h"

int main(int argc, char** argv) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sysd::kSocketPath);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::cerr << "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
                 "Failed to connect to bus: Host is down\n";
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string req = nlohmann::json{{"argv", args}}.dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace) +
                    "\n";
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return 1;
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      auto j = nlohmann::json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      if (!j.is_object()) continue;
      if (j.contains("exit")) return j["exit"].get<int>();
      std::string text = j.value("text", "");
      if (j.value("fd", 1) == 2) {
        std::cout.flush();
        std::cerr << text << std::flush;
      } else {
        std::cout << text << std::flush;
      }
    }
  }
  std::cerr << "Failed to connect to bus: Connection reset by peer\n";
  return 1;
}
