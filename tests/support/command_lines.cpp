#include "tests/support/command_lines.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kestrava::testing {

std::vector<std::string> allCommandLines() {
  std::vector<std::string> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    int fd = ::open(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), O_RDONLY);
    if (fd < 0) continue;
    std::string args;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) args.append(buf, static_cast<size_t>(n));
    ::close(fd);
    all.push_back(args);
  }
  ::closedir(proc);
  return all;
}

}  // namespace kestrava::testing
