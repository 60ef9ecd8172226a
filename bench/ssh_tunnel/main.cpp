// Measures our SSH connection and panel tunnel against OpenSSH's client on the same booted test
// server, in one run, with the same cipher:
//   - bulk download of 256 MB through our tunnel versus `ssh -L`, with the CPU time the
//     forwarding side spent on it (our connection's I/O thread, the `ssh -L` process), which
//     the other loads of a shared machine disturb less than the rate;
//   - small request/answer round trips on one tunnelled connection;
//   - one status-sized command over the open connection versus `ssh` reusing a ControlMaster;
//   - 20 such commands at once versus one.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/peer_run.h"
#include "platform/tcp.h"
#include "remote/layout.h"
#include "ssh/client.h"
#include "ssh/known_hosts.h"
#include "ssh/runner.h"
#include "ssh/session.h"
#include "ssh/tunnel.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

using namespace kestrava;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBulk = 256u << 20;
constexpr int kPingPongs = 2000;
constexpr int kCommandRuns = 20;
constexpr int kServicePort = 9000;
constexpr int kOpenSshPort = 18444;
const char* kCipher = "chacha20-poly1305@openssh.com";  // libssh's first choice too
const std::string kStatusCommand =
    "test -x " + std::string(remote::kEnginePath) +
    " && echo INSTALLED=1 || echo INSTALLED=0; "
    "echo ARCH=$(uname -m); echo UID=$(id -u); command -v systemctl >/dev/null && echo SYSTEMD=1";

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// On the server's loopback: the first byte 'B' asks for the bulk download, 'E' for an echo.
void serveInside(int lfd) {
  static const std::string block(1 << 20, 'k');
  for (;;) {
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    std::thread([fd] {
      char mode = 0;
      if (::read(fd, &mode, 1) == 1 && mode == 'B') {
        for (size_t sent = 0; sent < kBulk; sent += block.size()) {
          if (!tcp::sendAll(fd, block.data(), block.size())) break;
        }
      } else if (mode == 'E') {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
          if (!tcp::sendAll(fd, buf, static_cast<size_t>(n))) break;
        }
      }
      ::close(fd);
    }).detach();
  }
}

// User plus system CPU seconds from a /proc stat file (fields 14 and 15, after the name).
double cpuSeconds(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time of our SSH connection's I/O thread so far.
double ioThreadCpu() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == ssh::Client::kIoThreadName) return cpuSeconds(task.path() / "stat");
  }
  return 0;
}

double bulkDownload(int localPort) {
  auto s = tcp::connect("127.0.0.1:" + std::to_string(localPort), std::chrono::seconds(5));
  if (!s) return -1;
  auto start = Clock::now();
  (void)tcp::sendAll(s->fd(), "B", 1);
  std::vector<char> buf(1 << 20);
  size_t got = 0;
  for (;;) {
    auto n = tcp::recvSome(s->fd(), buf.data(), buf.size());
    if (!n || *n == 0) break;
    got += *n;
  }
  double t = seconds(Clock::now() - start);
  if (got != kBulk) return -1;
  return static_cast<double>(kBulk) / (1 << 20) / t;  // MB/s
}

double pingPong(int localPort) {
  auto s = tcp::connect("127.0.0.1:" + std::to_string(localPort), std::chrono::seconds(5));
  if (!s) return -1;
  (void)tcp::sendAll(s->fd(), "E", 1);
  std::string msg(100, 'p');
  std::vector<char> buf(4096);
  auto start = Clock::now();
  for (int i = 0; i < kPingPongs; ++i) {
    (void)tcp::sendAll(s->fd(), msg.data(), msg.size());
    size_t got = 0;
    while (got < msg.size()) {
      auto n = tcp::recvSome(s->fd(), buf.data(), buf.size());
      if (!n || *n == 0) return -1;
      got += *n;
    }
  }
  return seconds(Clock::now() - start) / kPingPongs * 1e6;  // µs per round trip
}

void waitForPort(int port) {
  for (int i = 0; i < 200; ++i) {
    if (tcp::connect("127.0.0.1:" + std::to_string(port), std::chrono::seconds(1))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void line(const char* what, double ours, double peer, const char* unit, const char* goal) {
  std::printf("%-44s %10.1f %10.1f %-5s ratio %.2f  (goal %s)\n", what, ours, peer, unit,
              ours / peer, goal);
}

}  // namespace

int main() {
  testing::enterPrivateNetwork();
  auto& srv = testing::SshTestServer::get({.booted = true});
  testing::TempDir dir;
  setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
  std::string key = bench::authorizeRootKey(srv, dir);
  int lfd = srv.listenInside(kServicePort);
  std::thread(serveInside, lfd).detach();

  // Ours: the session's client and the panel tunnel on 18443.
  (void)ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}});
  ssh::sshSession session;
  auto c =
      ssh::sshConnectCore(session, srv.addr(), 22, "root", srv.value("ROOT_PASSWORD"), "", false);
  if (!c.ok) {
    std::fprintf(stderr, "connect failed: %s\n", c.message.c_str());
    return 1;
  }
  ssh::setRemotePanelPort(session, kServicePort);
  ssh::remoteOpenPanel(session, nullptr);

  // Theirs: ssh -L with the same cipher, and a ControlMaster for commands.
  std::string target = "root@" + srv.addr();
  std::string ctl = dir.file("ctl");
  std::vector<std::string> common = {"-i", key,
                                     "-c", kCipher,
                                     "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "LogLevel=ERROR"};
  std::vector<std::string> fwd = {
      "ssh", "-N", "-L",
      "127.0.0.1:" + std::to_string(kOpenSshPort) + ":127.0.0.1:" + std::to_string(kServicePort)};
  fwd.insert(fwd.end(), common.begin(), common.end());
  fwd.push_back(target);
  pid_t forwarder = bench::spawnQuiet(fwd);
  std::vector<std::string> master = {"ssh", "-M", "-S", ctl, "-N", "-f"};
  master.insert(master.end(), common.begin(), common.end());
  master.push_back(target);
  bench::runQuiet(master);
  waitForPort(kOpenSshPort);

  std::printf("%-44s %10s %10s\n", "", "ours", "openssh");
  std::vector<double> oursBulk;
  std::vector<double> theirBulk;
  std::vector<double> oursCpu;
  std::vector<double> theirCpu;
  const std::string forwarderStat = "/proc/" + std::to_string(forwarder) + "/stat";
  const double gigabytes = static_cast<double>(kBulk) / (1 << 30);
  for (int i = 0; i < 3; ++i) {
    double cpu = ioThreadCpu();
    oursBulk.push_back(bulkDownload(ssh::kTunnelListenPort));
    oursCpu.push_back((ioThreadCpu() - cpu) / gigabytes);
    cpu = cpuSeconds(forwarderStat);
    theirBulk.push_back(bulkDownload(kOpenSshPort));
    theirCpu.push_back((cpuSeconds(forwarderStat) - cpu) / gigabytes);
  }
  line("tunnel download 256 MB, MB/s (median of 3)", bench::median(oursBulk),
       bench::median(theirBulk), "MB/s", ">= 1.0");
  line("forwarding CPU per GB downloaded (median of 3)", bench::median(oursCpu),
       bench::median(theirCpu), "s", "none");
  std::vector<double> oursRtt;
  std::vector<double> theirRtt;
  for (int i = 0; i < 3; ++i) {
    oursRtt.push_back(pingPong(ssh::kTunnelListenPort));
    theirRtt.push_back(pingPong(kOpenSshPort));
  }
  line("tunnel round trip, 100 B each way", bench::median(oursRtt), bench::median(theirRtt), "us",
       "<= 1.1");

  auto ctx = ssh::privCtx(session);
  std::vector<double> oursCmd;
  std::vector<double> theirCmd;
  std::vector<std::string> viaMaster = {"ssh", "-S", ctl};
  viaMaster.insert(viaMaster.end(), common.begin(), common.end());
  viaMaster.push_back(target);
  viaMaster.emplace_back(kStatusCommand);
  for (int i = 0; i < kCommandRuns; ++i) {
    auto t0 = Clock::now();
    auto r = ssh::runOn(ctx.client, kStatusCommand);
    oursCmd.push_back(seconds(Clock::now() - t0) * 1e3);
    if (!r.ok()) std::fprintf(stderr, "command failed: %s\n", r.error.c_str());
    t0 = Clock::now();
    pid_t p = bench::spawnQuiet(viaMaster);
    int status = 0;
    ::waitpid(p, &status, 0);
    theirCmd.push_back(seconds(Clock::now() - t0) * 1e3);
  }
  line("status-sized command (median of 20)", bench::median(oursCmd), bench::median(theirCmd), "ms",
       "<= 1.1");

  // N commands at once on the one connection; beyond the server's 10 sessions they queue.
  auto burst = [&](int n, const std::string& command = kStatusCommand) {
    auto t0 = Clock::now();
    std::vector<std::future<ssh::RunResult>> all;
    all.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      all.push_back(
          std::async(std::launch::async, [&] { return ssh::runOn(ctx.client, command); }));
    }
    for (auto& f : all) f.get();
    return seconds(Clock::now() - t0) * 1e3;
  };
  std::vector<double> one;
  std::vector<double> ten;
  std::vector<double> twenty;
  for (int round = 0; round < 5; ++round) {
    one.push_back(burst(1));
    ten.push_back(burst(10));
    twenty.push_back(burst(20));
  }
  line("10 commands at once vs one (median of 5)", bench::median(ten), bench::median(one), "ms",
       "none");
  line("20 commands at once vs one (median of 5)", bench::median(twenty), bench::median(one), "ms",
       "<= 1.5");
  // The same with a command that waits instead of using the CPU: what the multiplexing itself
  // costs, apart from the shared cores (20 = two waves of the server's 10 sessions).
  const char* waiting = "sleep 0.2; echo done";
  double oneWait = burst(1, waiting);
  line("10 waiting commands at once vs one", burst(10, waiting), oneWait, "ms", "none");
  line("20 waiting commands at once vs one", burst(20, waiting), oneWait, "ms", "none");

  // The same 20 at once through OpenSSH's ControlMaster, one ssh process per command as a
  // script would run them (the master multiplexes them over its one connection).
  std::vector<double> theirTwenty;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    std::vector<pid_t> pids;
    pids.reserve(20);
    for (int i = 0; i < 20; ++i) pids.push_back(bench::spawnQuiet(viaMaster));
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    theirTwenty.push_back(seconds(Clock::now() - t0) * 1e3);
  }
  line("20 commands at once, ours vs ssh -S (median)", bench::median(twenty),
       bench::median(theirTwenty), "ms", "none");

  ::kill(forwarder, SIGTERM);
  ::waitpid(forwarder, nullptr, 0);
  std::vector<std::string> exitMaster = {"ssh", "-S", ctl, "-O", "exit", target};
  bench::runQuiet(exitMaster);
  ssh::sshDisconnect(session);
  testing::SshTestServer::shutdown();
  return 0;
}
