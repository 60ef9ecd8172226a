#include "tests/support/command_lines.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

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

// No pause between rounds: a process that lives a moment must not slip through.
ArgvWatch::ArgvWatch(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
  thread_ = std::thread([this] {
    while (!stop_) {
      for (auto& args : allCommandLines()) {
        bool leaks = std::any_of(secrets_.begin(), secrets_.end(), [&](const std::string& s) {
          return args.find(s) != std::string::npos;
        });
        if (!leaks) continue;
        std::replace(args.begin(), args.end(), '\0', ' ');
        std::lock_guard lock(mu_);
        seen_.push_back(args);
      }
      ++scans_;
    }
  });
}

ArgvWatch::~ArgvWatch() {
  finish();
}

std::vector<std::string> ArgvWatch::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace kestrava::testing
