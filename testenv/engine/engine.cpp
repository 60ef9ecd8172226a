// Engine stand-in: speaks the gateway engine's command line, HTTPS panel endpoints, files and
// one-shot markers, so that the manager can be tested against a real process.
//
// Fault switches are files in the data folder, read when they matter:
//   unhealthy     /api/health answers 503 while the file exists
//   slow-start    wait before serving the panel (seconds in the file, 5 when empty)
//   no-version    /api/version answers 404
//   old-engine    the one-shot flags (and -note) are unknown, as in an engine that predates them
//   mihomo-ports  the mihomo stand-in listens on 127.0.0.1:9090 and 127.0.0.1:7890
//   version       the version to report (first line)
// A file "kestrava.version" (or, as installed on a server, "installed-version") beside the
// executable also sets the reported version, so that packages of different versions can be
// built from the same binary.
//
// Every run records its command line in the data folder as a JSON array (argv[0] first):
// engine-argv.json for the long-running engine, oneshot-argv.json for the one-shot flags, so
// tests can see exactly what a service definition or a quoting layer delivered.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine_common.h"

namespace standin {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeText(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string randomPassword() {
  static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char raw[16];
  RAND_bytes(raw, sizeof raw);
  std::string pw;
  for (unsigned char c : raw) pw += alphabet[c % (sizeof alphabet - 1)];
  return pw;
}

}  // namespace standin

namespace {

using standin::findDataDir;
using standin::Flags;
using standin::parseFlags;
using standin::splitHostPort;

std::string exeDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string reportedVersion(const std::string& dataDir) {
  for (const auto& f :
       {dataDir + "/version", exeDir() + "/kestrava.version", exeDir() + "/installed-version"}) {
    std::string v = standin::trim(standin::readText(f));
    if (!v.empty()) return v.substr(0, v.find('\n'));
  }
  return "1.4.2";
}

// Built once, the same program stands for the Windows engine (kestrava.exe) and the server's.
std::string targetOs() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  return self.ends_with(".exe") ? "windows" : "linux";
}

void recordArgv(int argc, char** argv, const std::string& dataDir) {
  bool oneShot = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    oneShot = oneShot || a.find("reset-password") != std::string::npos ||
              a.find("whitelist-") != std::string::npos;
  }
  nlohmann::json args = std::vector<std::string>(argv, argv + argc);
  if (!oneShot) ::mkdir(dataDir.c_str(), 0700);
  standin::writeText(dataDir + (oneShot ? "/oneshot-argv.json" : "/engine-argv.json"),
                     args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::atomic<pid_t> mihomoPid{0};
httplib::Server* panelServer = nullptr;

pid_t startMihomo(const std::string& path, const std::string& dataDir) {
  if (path.empty() || ::access(path.c_str(), X_OK) != 0) return 0;
  std::string workDir = dataDir + "/mihomo";
  ::mkdir(workDir.c_str(), 0700);
  bool listen = standin::exists(dataDir + "/mihomo-ports");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (listen) {
      ::execl(path.c_str(), path.c_str(), "-d", workDir.c_str(), "-listen", nullptr);
    } else {
      ::execl(path.c_str(), path.c_str(), "-d", workDir.c_str(), nullptr);
    }
    _exit(127);
  }
  return pid < 0 ? 0 : pid;
}

bool mihomoAlive() {
  pid_t pid = mihomoPid.load();
  if (pid <= 0) return false;
  int st = 0;
  if (::waitpid(pid, &st, WNOHANG) == pid) {
    mihomoPid.store(0);
    return false;
  }
  return true;
}

// A real engine ends at once on SIGTERM; waiting for the server to drain would hold the panel
// for as long as a client keeps an idle connection open.
void onTerminate(int) {
  if (pid_t m = mihomoPid.load(); m > 0) ::kill(m, SIGTERM);
  ::_exit(0);
}

int runEngine(const Flags& flags, const std::string& dataDir) {
  auto flag = [&](const char* name) {
    auto it = flags.find(name);
    return it == flags.end() ? std::string() : it->second;
  };
  std::string host;
  int port = 0;
  if (!splitHostPort(flag("panel").empty() ? "127.0.0.1:8443" : flag("panel"), host, port)) {
    std::cerr << "invalid -panel " << flag("panel") << "\n";
    return 2;
  }
  ::mkdir(dataDir.c_str(), 0700);
  std::string pwFile = dataDir + "/initial-admin-password.txt";
  if (!standin::exists(pwFile)) standin::writeText(pwFile, standin::randomPassword());

  std::string cert = flag("tls-cert"), key = flag("tls-key");
  for (const auto& f : {cert, key}) {
    // Say which file and why, as the engine does, instead of a bare TLS failure.
    if (!f.empty() && ::access(f.c_str(), R_OK) != 0) {
      std::string why = std::strerror(errno);
      for (auto& c : why) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::cerr << "panel certificate: open " << f << ": " << why << "\n";
      return 1;
    }
  }
  if (cert.empty() || key.empty()) {
    cert = dataDir + "/panel-selfsigned.crt";
    key = dataDir + "/panel-selfsigned.key";
    std::string err;
    if (!standin::ensureSelfSignedCert(cert, key, err)) {
      std::cerr << "panel certificate: " << err << "\n";
      return 1;
    }
  }

  if (standin::exists(dataDir + "/slow-start")) {
    int secs = std::atoi(standin::trim(standin::readText(dataDir + "/slow-start")).c_str());
    std::this_thread::sleep_for(std::chrono::seconds(secs > 0 ? secs : 5));
  }
  mihomoPid.store(startMihomo(flag("mihomo"), dataDir));

  httplib::SSLServer server(cert.c_str(), key.c_str());
  if (!server.is_valid()) {
    std::cerr << "panel TLS setup failed\n";
    return 1;
  }
  server.set_tcp_nodelay(true);  // as Go servers do; avoids 40 ms delayed-ACK stalls
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(60);
  server.Get("/api/health", [&](const httplib::Request&, httplib::Response& res) {
    bool healthy = mihomoAlive() && !standin::exists(dataDir + "/unhealthy");
    res.status = healthy ? 200 : 503;
    res.set_content(
        healthy ? R"({"status":"ok","mihomo":"ok"})" : R"({"status":"degraded","mihomo":"down"})",
        "application/json");
  });
  server.Get("/api/version", [&](const httplib::Request&, httplib::Response& res) {
    if (standin::exists(dataDir + "/no-version")) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain");
      return;
    }
    res.set_content(R"({"version":")" + reportedVersion(dataDir) +
                        R"(","commit":"0000000","mihomo":"v1.19.0-standin","os":")" + targetOs() +
                        R"(","arch":"amd64"})",
                    "application/json");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Kestrava</title><p>Kestrava panel</p>", "text/html");
  });

  panelServer = &server;
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  bool ok = server.listen(host, port);
  if (pid_t m = mihomoPid.load(); m > 0) {
    ::kill(m, SIGTERM);
    ::waitpid(m, nullptr, 0);
  }
  if (!ok && panelServer != nullptr && !server.is_running()) {
    std::cerr << "panel: cannot listen on " << host << ":" << port << "\n";
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataDir = findDataDir(argc, argv);
  recordArgv(argc, argv, dataDir);
  bool oldEngine = standin::exists(dataDir + "/old-engine");
  Flags flags;
  int status = 0;
  if (!parseFlags(argc, argv, oldEngine, flags, status)) return status;
  if (int rc = standin::runOneShot(flags, dataDir); rc >= 0) return rc;
  return runEngine(flags, dataDir);
}
