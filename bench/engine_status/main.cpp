// GetStatus cost, measured through kestrava-bridge against a running engine stand-in, next to
// `curl -k` fetching the same two endpoints (one curl run per endpoint, as a script polling the
// engine would). Latency is wall time per call; CPU is user+system time of the client process
// (the bridge, or the two curl processes) and, separately, of the engine serving it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/peer_run.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrava::bench::median;

namespace {

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// CPU seconds (user + system) a live process has used so far.
double cpuOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class Bridge {
 public:
  explicit Bridge(const std::string& appData) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    std::string exe = std::string(KESTRAVA_BIN_DIR) + "/kestrava-bridge";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("LOCALAPPDATA", appData.c_str(), 1);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(exe.c_str(), exe.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Bridge() {
    std::fclose(to_);
    std::fclose(from_);
    ::waitpid(pid_, nullptr, 0);
  }
  // One call, answered before the next is sent; returns the answer line.
  std::string call(const std::string& method) {
    std::fprintf(to_, "{\"id\":%d,\"method\":\"%s\",\"args\":[]}\n", ++id_, method.c_str());
    std::fflush(to_);
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n = ::getline(&line, &cap, from_);
    std::string answer = n > 0 ? std::string(line, static_cast<size_t>(n)) : "";
    std::free(line);
    return answer;
  }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int id_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

struct CurlRun {
  double wall = 0;
  double cpu = 0;
};

CurlRun curl(const std::string& url) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("curl", "curl", "-k", "-s", "-o", "/dev/null", "--noproxy", "*", url.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  CurlRun r;
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 300;
  std::string root = (fs::temp_directory_path() / "kestrava-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return 1;
  int port = freePort();
  fs::create_directories(root + "/Kestrava/bin");
  fs::create_directories(root + "/Kestrava/config");
  for (const char* exe : {"kestrava.exe", "mihomo.exe"}) {
    fs::copy_file(std::string(KESTRAVA_BIN_DIR) + "/" + exe, root + "/Kestrava/bin/" + exe);
  }
  std::ofstream(root + "/Kestrava/config/gateway.json")
      << R"({"panelHost":"127.0.0.1","panelPort":)" << port << R"(,"proxyHost":"127.0.0.1"})";

  int engine = 0;
  {
    Bridge bridge(root);
    std::string started = bridge.call("Start");
    engine = std::atoi(
        kestrava::files::readFile(root + "/Kestrava/manager/kestrava.pid").value_or("0").c_str());
    if (started.find("\"ok\":true") == std::string::npos || engine <= 0) {
      std::cerr << "engine did not start: " << started;
      return 1;
    }
    for (int i = 0; i < 5; ++i) bridge.call("GetStatus");  // warm: connection made, code paged in

    std::vector<double> ours;
    double bridgeCpu0 = cpuOf(bridge.pid()), engineCpu0 = cpuOf(engine);
    for (int i = 0; i < calls; ++i) {
      auto t = Clock::now();
      std::string answer = bridge.call("GetStatus");
      ours.push_back(std::chrono::duration<double>(Clock::now() - t).count());
      if (answer.find("\"state\":\"running\"") == std::string::npos) {
        std::cerr << "unexpected status: " << answer;
        return 1;
      }
    }
    double oursCpu = (cpuOf(bridge.pid()) - bridgeCpu0) / calls;
    double oursEngineCpu = (cpuOf(engine) - engineCpu0) / calls;

    std::string base = "https://127.0.0.1:" + std::to_string(port);
    std::vector<double> theirs;
    double theirCpu = 0;
    double engineCpu1 = cpuOf(engine);
    for (int i = 0; i < calls; ++i) {
      CurlRun h = curl(base + "/api/health");
      CurlRun v = curl(base + "/api/version");
      theirs.push_back(h.wall + v.wall);
      theirCpu += h.cpu + v.cpu;
    }
    theirCpu /= calls;
    double theirEngineCpu = (cpuOf(engine) - engineCpu1) / calls;

    std::printf("GetStatus through kestrava-bridge vs two curl -k runs, %d calls each\n", calls);
    std::printf("%-28s %12s %16s %16s\n", "", "median ms", "client CPU ms", "engine CPU ms");
    std::printf("%-28s %12.3f %16.3f %16.3f\n", "GetStatus (bridge)", median(ours) * 1e3,
                oursCpu * 1e3, oursEngineCpu * 1e3);
    std::printf("%-28s %12.3f %16.3f %16.3f\n", "curl -k health + version", median(theirs) * 1e3,
                theirCpu * 1e3, theirEngineCpu * 1e3);
    std::printf("ratio ours/curl: latency %.3f, client CPU %.3f, engine CPU %.3f\n",
                median(ours) / median(theirs), oursCpu / theirCpu, oursEngineCpu / theirEngineCpu);
  }
  // Only the engine this run started is stopped, by its own process number.
  (void)kestrava::process::killTree(engine);
  fs::remove_all(root);
  return 0;
}
