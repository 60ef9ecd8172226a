#include "bench/support/peer_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace kestrava::bench {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

pid_t spawnQuiet(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int runQuiet(const std::vector<std::string>& args) {
  int status = 0;
  ::waitpid(spawnQuiet(args), &status, 0);
  return status;
}

std::string authorizeRootKey(testing::SshTestServer& srv, const testing::TempDir& dir) {
  std::string key = dir.file("id_ed25519");
  runQuiet({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
  std::string pub = testing::readAll(key + ".pub");
  while (!pub.empty() && pub.back() == '\n') pub.pop_back();
  srv.command("exec mkdir -p /root/.ssh && echo '" + pub +
              "' > /root/.ssh/authorized_keys && chmod 600 /root/.ssh/authorized_keys");
  return key;
}

}  // namespace kestrava::bench
