// The status of the server's gateway as the page asks for it (RemoteStatus through
// kestrava-bridge on an open connection) against OpenSSH running the same probe text through a
// ControlMaster connection, as a script would, on the same booted test server in the same run:
//   - one status at a time (median of 30);
//   - ten at once (median of 7 rounds). sshd sets sessions up one at a time per connection, so
//     ten cannot cost what one does; the comparison is with OpenSSH's own multiplexing.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/peer_run.h"
#include "remote/status.h"
#include "ssh/known_hosts.h"
#include "tests/support/bridge_process.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

using namespace kestrava;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSingleRuns = 30;
constexpr int kBurstRounds = 7;
constexpr int kBurst = 10;
const char* kCipher = "chacha20-poly1305@openssh.com";  // libssh's first choice too

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void line(const char* what, double ours, double peer, const char* goal) {
  std::printf("%-40s %9.1f %9.1f ms  ratio %.2f  (goal %s)\n", what, ours, peer, ours / peer, goal);
}

}  // namespace

int main() {
  testing::enterPrivateNetwork();
  auto& srv = testing::SshTestServer::get({.booted = true});
  testing::TempDir dir;
  setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
  (void)ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}});

  std::string key = bench::authorizeRootKey(srv, dir);

  // Ours: the page's road, one bridge process with the session open.
  testing::BridgeProcess bridge;
  auto connected = bridge.call(
      "SSHConnect", {srv.addr(), 22, "root", srv.value("ROOT_PASSWORD"), false})["result"];
  if (connected["ok"] != true) {
    std::fprintf(stderr, "connect failed: %s\n", connected.dump().c_str());
    return 1;
  }
  auto first = bridge.call("RemoteStatus")["result"];  // detects the privilege once
  if (first["reachable"] != true) {
    std::fprintf(stderr, "status failed: %s\n", first.dump().c_str());
    return 1;
  }

  // Theirs: the same probe text through a ControlMaster, one ssh process per status.
  std::string target = "root@" + srv.addr();
  std::string ctl = dir.file("ctl");
  std::vector<std::string> common = {"-i", key,
                                     "-c", kCipher,
                                     "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "LogLevel=ERROR"};
  std::vector<std::string> master = {"ssh", "-M", "-S", ctl, "-N", "-f"};
  master.insert(master.end(), common.begin(), common.end());
  master.push_back(target);
  bench::runQuiet(master);
  std::vector<std::string> probe = {"ssh", "-S", ctl};
  probe.insert(probe.end(), common.begin(), common.end());
  probe.push_back(target);
  probe.push_back(remote::statusProbe(8443));
  bench::runQuiet(probe);

  std::printf("%-40s %9s %9s\n", "", "ours", "openssh");
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < kSingleRuns; ++i) {
    auto t0 = Clock::now();
    bridge.call("RemoteStatus");
    ours.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    bench::runQuiet(probe);
    theirs.push_back(ms(Clock::now() - t0));
  }
  line("one status (median of 30)", bench::median(ours), bench::median(theirs), "<= 1.1");

  std::vector<double> oursBurst;
  std::vector<double> theirBurst;
  for (int round = 0; round < kBurstRounds; ++round) {
    auto t0 = Clock::now();
    std::vector<int> ids;
    ids.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i) ids.push_back(bridge.send("RemoteStatus"));
    for (int id : ids) bridge.wait(id);
    oursBurst.push_back(ms(Clock::now() - t0));

    t0 = Clock::now();
    std::vector<pid_t> pids;
    pids.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i) pids.push_back(bench::spawnQuiet(probe));
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    theirBurst.push_back(ms(Clock::now() - t0));
  }
  line("ten statuses at once (median of 7)", bench::median(oursBurst), bench::median(theirBurst),
       "<= 0.8");

  bench::runQuiet({"ssh", "-S", ctl, "-O", "exit", target});
  bridge.closeAndWait();
  testing::SshTestServer::shutdown();
  return 0;
}
