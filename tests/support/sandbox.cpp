#include "tests/support/sandbox.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrava::testing {
namespace {

constexpr const char* kMarker = "KESTRAVA_TEST_SANDBOX";

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> args;
  std::string all = ss.str();
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

[[noreturn]] void reexecInNamespaces() {
  ::setenv(kMarker, "1", 1);
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("readlink /proc/self/exe");
    std::_Exit(1);
  }
  self[n] = '\0';
  std::vector<std::string> args = {"unshare",      "--pid", "--fork", "--kill-child",
                                   "--mount-proc", "--net", "--",     self};
  auto own = ownArguments();
  args.insert(args.end(), own.begin() + (own.empty() ? 0 : 1), own.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp("unshare", argv.data());
  std::perror("exec unshare");
  std::_Exit(1);
}

void loopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP;
    ::ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  if (fd >= 0) ::close(fd);
}

// The namespace's first process: reap every orphan until the test program ends, then end
// with its status (which takes every remaining process of the namespace down).
[[noreturn]] void reapUntil(pid_t tests) {
  int code = 1;
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) break;
    if (pid == tests) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
  }
  std::_Exit(code);
}

}  // namespace

bool enterSandbox() {
  if (std::getenv(kMarker) == nullptr) reexecInNamespaces();
  if (::getpid() != 1) return true;
  loopbackUp();
  pid_t tests = ::fork();
  if (tests < 0) {
    std::perror("fork");
    std::_Exit(1);
  }
  if (tests > 0) reapUntil(tests);
  return true;
}

}  // namespace kestrava::testing
