#pragma once
// The systemctl verbs, answered by the service manager with systemd's texts and exit codes.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace sysd {

struct Reply {
  std::vector<std::pair<int, std::string>> chunks;  // (1 = stdout, 2 = stderr, text)
  int code = 0;
  void out(const std::string& s) { chunks.emplace_back(1, s); }
  void err(const std::string& s) { chunks.emplace_back(2, s); }
};

// `args` is systemctl's command line without the program name; `uid` is the caller's.
Reply systemctl(const std::vector<std::string>& args, uid_t uid);

}  // namespace sysd
