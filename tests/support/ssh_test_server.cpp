#include "tests/support/ssh_test_server.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/distribution_standin.h"

namespace kestrava::testing {

namespace {
std::mutex serverMu;
std::unique_ptr<SshTestServer> server;
std::map<std::string, std::unique_ptr<SshTestServer>> namedServers;
}  // namespace

void enterPrivateNetwork() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("unshare(CLONE_NEWNET) failed");
    if (std::system("ip link set lo up") != 0) throw std::runtime_error("cannot bring lo up");
  });
}

SshTestServer& SshTestServer::get(const SshTestServerOptions& options) {
  std::lock_guard lock(serverMu);
  if (!server) {
    enterPrivateNetwork();
    server.reset(new SshTestServer());
    server->start(options);
    std::atexit([] { shutdown(); });
  }
  return *server;
}

SshTestServer& SshTestServer::named(const std::string& name, const SshTestServerOptions& options) {
  std::lock_guard lock(serverMu);
  auto& slot = namedServers[name];
  if (!slot) {
    enterPrivateNetwork();
    slot.reset(new SshTestServer());
    slot->start(options);
    if (!server) std::atexit([] { shutdown(); });
  }
  return *slot;
}

void SshTestServer::shutdown() {
  std::lock_guard lock(serverMu);
  server.reset();
  namedServers.clear();
}

SshTestServer::SshTestServer() = default;

void SshTestServer::start(const SshTestServerOptions& options) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  bool booted = options.booted;
  if (const char* kind = std::getenv("KESTRAVA_TEST_SERVER")) {
    if (std::string(kind) == "booted") booted = true;
    if (std::string(kind) == "namespaces") booted = false;
  }
  std::string script = std::string(KESTRAVA_SOURCE_DIR) +
                       (booted ? "/testenv/server/server-host.sh" : "/testenv/sshd/sshd-host.sh");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::vector<std::string> args = {"/bin/bash", script, "--bin", KESTRAVA_BIN_DIR};
    if (options.kbdint) args.push_back("--kbdint");
    if (options.distribution) args.push_back("--distribution");
    if (options.expiredAccounts) args.push_back("--expired");
    if (options.keys) args.push_back("--keys");
    if (options.plainInit) args.push_back("--init=plain");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  toScript_ = in[1];
  fromScript_ = out[0];
  for (;;) {
    std::string line = readLine();
    if (line == "READY") break;
    auto eq = line.find('=');
    if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (options.distribution) {
    const std::string& hostPort = value("DIST_HOST");
    auto colon = hostPort.rfind(':');
    distribution_.reset(new DistributionStandin(value("DIST_DIR"), hostPort.substr(0, colon),
                                                std::stoi(hostPort.substr(colon + 1)),
                                                std::stoi(value("DIST_HTTP_PORT"))));
  }
}

std::string SshTestServer::exec(const std::string& command) {
  std::string joined;
  std::string oneLine = command;
  for (auto& c : oneLine) {
    if (c == '\n') c = ';';
  }
  for (const auto& l : this->command("exec " + oneLine)) joined += l + "\n";
  return joined;
}

void SshTestServer::serverSwitch(const std::string& modeAndArgs) {
  if (!booted()) throw std::runtime_error("server-switch needs the booted test server");
  const std::string out =
      exec("/etc/kestrava-server/server-switch " + modeAndArgs + " 2>&1 && echo __switched");
  if (out.find("__switched") == std::string::npos) {
    throw std::runtime_error("server-switch " + modeAndArgs + ": " + out);
  }
}

std::vector<std::string> SshTestServer::engineArgv() {
  auto args =
      nlohmann::json::parse(exec("cat /opt/kestrava/data/engine-argv.json"), nullptr, false);
  return args.is_array() ? args.get<std::vector<std::string>>() : std::vector<std::string>{};
}

std::string SshTestServer::journalFeed(const std::string& unit) {
  const std::string feed = "/run/kestrava-journal-feed/" + unit;
  if (feeds_.insert(unit).second) {
    // tail follows the file from its start, so nothing written before it opened it is lost.
    exec("mkdir -p /run/kestrava-journal-feed && : >" + feed + " && systemd-run --quiet --unit=" +
         unit + " -p SyslogIdentifier=" + unit + " tail -n +1 -F " + feed);
  }
  return "/proc/" + std::to_string(nsPid()) + "/root" + feed;
}

DistributionStandin& SshTestServer::distribution() {
  if (!distribution_) throw std::runtime_error("the test server was started without distribution");
  return *distribution_;
}

std::string SshTestServer::readLine() {
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    char chunk[4096];
    ssize_t n = ::read(fromScript_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the test server script ended unexpectedly");
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

std::string SshTestServer::value(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::runtime_error("test server gave no " + key);
  return it->second;
}

std::vector<std::string> SshTestServer::command(const std::string& line) {
  std::string msg = line + "\n";
  if (::write(toScript_, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) {
    throw std::runtime_error("cannot talk to the test server script");
  }
  std::vector<std::string> lines;
  for (;;) {
    std::string l = readLine();
    if (l == "OK") return lines;
    if (l.rfind("ERR", 0) == 0) throw std::runtime_error("test server: " + l);
    lines.push_back(l);
  }
}

void SshTestServer::rekey() {
  for (const auto& l : command("rekey")) {
    auto eq = l.find('=');
    if (eq != std::string::npos) values_[l.substr(0, eq)] = l.substr(eq + 1);
  }
}

void SshTestServer::resetExpiredAccounts() {
  command("reset-expired");
}

void SshTestServer::killConnections() {
  auto lines = command("sshd-pids");
  if (lines.empty()) return;
  std::string pids = lines[0];
  size_t pos = 0;
  while (pos < pids.size()) {
    size_t end = pids.find(' ', pos);
    if (end == std::string::npos) end = pids.size();
    std::string p = pids.substr(pos, end - pos);
    if (!p.empty()) ::kill(std::stoi(p), SIGKILL);
    pos = end + 1;
  }
}

void SshTestServer::enterServerNetwork() const {
  std::string path = "/proc/" + std::to_string(nsPid()) + "/ns/net";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("setns failed");
  ::close(fd);
}

int SshTestServer::listenInside(int port) const {
  int fd = -1;
  std::thread t([&] {
    enterServerNetwork();
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      fd = -1;
    }
  });
  t.join();
  if (fd < 0) throw std::runtime_error("cannot listen inside the test server");
  return fd;
}

SshTestServer::~SshTestServer() {
  if (toScript_ >= 0) ::close(toScript_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  if (fromScript_ >= 0) ::close(fromScript_);
}

}  // namespace kestrava::testing
