// Connecting as the page does, against OpenSSH doing the same steps, on the same booted test server
// in the same run (median of 15 each):
//   - ours: SSHConnect through kestrava-bridge (login, the expiry check) and the first
//     RemoteStatus (privilege detection and the status probe), then SSHDisconnect;
//   - theirs: one `ssh` login with the same password (a fresh connection) running `id -u`,
//     `sudo -n true`, the expiry query and the same status probe.
#include <sys/stat.h>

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

constexpr int kRuns = 15;
const char* kCipher = "chacha20-poly1305@openssh.com";  // libssh's first choice too

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  testing::enterPrivateNetwork();
  auto& srv = testing::SshTestServer::get({.booted = true});
  testing::TempDir dir;
  setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
  (void)ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}});
  // OpenSSH logs in with the same password, handed over by an askpass program, so that both
  // sides pay for the same password check on the server.
  std::string askpass = dir.file("askpass");
  {
    FILE* f = std::fopen(askpass.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nprintf '%%s\\n' '%s'\n", srv.value("ROOT_PASSWORD").c_str());
    std::fclose(f);
    chmod(askpass.c_str(), 0700);
  }
  setenv("SSH_ASKPASS", askpass.c_str(), 1);
  setenv("SSH_ASKPASS_REQUIRE", "force", 1);

  testing::BridgeProcess bridge;
  Json args = {srv.addr(), 22, "root", srv.value("ROOT_PASSWORD"), false};
  std::vector<std::string> peer = {
      "ssh",
      "-c",
      kCipher,
      "-o",
      "PubkeyAuthentication=no",
      "-o",
      "PreferredAuthentications=keyboard-interactive,password",
      "-o",
      "StrictHostKeyChecking=no",
      "-o",
      "UserKnownHostsFile=/dev/null",
      "-o",
      "LogLevel=ERROR",
      "root@" + srv.addr(),
      "id -u; sudo -n true; LC_ALL=C chage -l root; " + remote::statusProbe(8443)};

  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    auto c = bridge.call("SSHConnect", args)["result"];
    auto st = bridge.call("RemoteStatus")["result"];
    ours.push_back(ms(Clock::now() - t0));
    if (c["ok"] != true || st["reachable"] != true) {
      std::fprintf(stderr, "connect failed: %s %s\n", c.dump().c_str(), st.dump().c_str());
      return 1;
    }
    bridge.call("SSHDisconnect");
    t0 = Clock::now();
    bench::runQuiet(peer);
    theirs.push_back(ms(Clock::now() - t0));
  }
  double o = bench::median(ours);
  double t = bench::median(theirs);
  std::printf("%-40s %9s %9s\n", "", "ours", "openssh");
  std::printf("%-40s %9.1f %9.1f ms  ratio %.2f  (goal <= 1.3)\n", "connect and first status", o, t,
              o / t);
  bridge.closeAndWait();
  testing::SshTestServer::shutdown();
  return 0;
}
