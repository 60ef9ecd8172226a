// The live journal as the page gets it (RemoteLogsFollow through kestrava-bridge, each line a
// "remote:log" event) against OpenSSH's `ssh` running the same `journalctl -f` on the same
// booted test server, both following the same journal at the same time:
//   - latency from a line appended to the server's journal to its arrival here (50 lines, one
//     every 100 ms; median and 90th percentile);
//   - following under 100 lines/s for a while (KESTRAVA_BENCH_FOLLOW_SECONDS, default 600):
//     the bridge's resident memory at the start and the end, lines lost, latency under load.
// Both clocks are this process's: the writer appends through the server's root folder as seen
// from here, and the readers stamp each line when it arrives.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/peer_run.h"
#include "platform/json.h"
#include "remote/log_follow.h"
#include "ssh/known_hosts.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

using namespace kestrava;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLatencyLines = 50;
constexpr int kRate = 100;  // lines per second under load
const char* kCipher = "chacha20-poly1305@openssh.com";
const char* kTag = "bench-line-";

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Arrival times of tagged lines, by sequence number.
class Arrivals {
 public:
  void note(const std::string& line) {
    auto at = line.find(kTag);
    if (at == std::string::npos) return;
    long seq = std::atol(line.c_str() + at + std::string(kTag).size());
    std::lock_guard lock(mu_);
    seen_.emplace(seq, Clock::now());
  }
  std::map<long, Clock::time_point> snapshot() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::map<long, Clock::time_point> seen_;
};

// A child whose standard output we read line by line on a thread; standard input is a pipe.
struct Child {
  pid_t pid = -1;
  int in = -1;
  std::thread reader;

  Child(const std::vector<std::string>& args, std::function<void(const std::string&)> onLine) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in = toChild[1];
    int out = fromChild[0];
    reader = std::thread([out, onLine = std::move(onLine)] {
      std::string buf;
      char chunk[65536];
      for (ssize_t n; (n = ::read(out, chunk, sizeof chunk)) > 0;) {
        buf.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
          onLine(buf.substr(start, nl - start));
        }
        buf.erase(0, start);
      }
      ::close(out);
    });
  }
  void send(const std::string& line) const {
    std::string l = line + "\n";
    if (::write(in, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::abort();
  }
  void finish(bool kill) {
    if (in >= 0) ::close(in);
    in = -1;
    if (kill) ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (reader.joinable()) reader.join();
  }
};

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Appends entries to the server's journal the way its service manager writes them.
class JournalWriter {
 public:
  explicit JournalWriter(testing::SshTestServer& srv) {
    std::string path = srv.journalFeed("kestrava");
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~JournalWriter() { ::close(fd_); }
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Writes line `seq` and remembers when.
  void write(long seq) {
    std::string entry = "gateway " + std::string(kTag) + std::to_string(seq) +
                        " some text of an ordinary length for a log\n";
    written_[seq] = Clock::now();
    if (::write(fd_, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) {
      std::abort();
    }
  }
  const std::map<long, Clock::time_point>& written() const { return written_; }

 private:
  int fd_;
  std::map<long, Clock::time_point> written_;
};

struct Figures {
  std::vector<double> latencies;
  long lost = 0;
};

Figures measure(const JournalWriter& w, Arrivals& a, long from, long to) {
  Figures f;
  auto seen = a.snapshot();
  for (long seq = from; seq < to; ++seq) {
    auto it = seen.find(seq);
    if (it == seen.end()) {
      ++f.lost;
      continue;
    }
    f.latencies.push_back(ms(it->second - w.written().at(seq)));
  }
  return f;
}

void row(const char* what, double ours, double peer, const char* goal) {
  std::printf("%-44s %9.1f %9.1f ms  ratio %.2f  (goal %s)\n", what, ours, peer, ours / peer, goal);
}

}  // namespace

int main() {
  int seconds = 600;
  if (const char* env = std::getenv("KESTRAVA_BENCH_FOLLOW_SECONDS"); env && std::atoi(env) > 0) {
    seconds = std::atoi(env);
  }
  testing::enterPrivateNetwork();
  auto& srv = testing::SshTestServer::get({.booted = true});
  testing::TempDir dir;
  setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
  (void)ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}});
  std::string key = bench::authorizeRootKey(srv, dir);
  JournalWriter journal(srv);

  // Ours: the bridge, as the page's road.
  Arrivals ours;
  std::mutex answersMu;
  std::map<long, Json> answers;
  Child bridge({std::string(KESTRAVA_BIN_DIR) + "/kestrava-bridge"}, [&](const std::string& l) {
    if (l.find("\"event\"") != std::string::npos) {
      if (l.find(remote::kLogEvent) != std::string::npos) ours.note(l);
      return;
    }
    auto j = Json::parse(l, nullptr, false);
    if (!j.is_object() || !j.contains("id")) return;
    std::lock_guard lock(answersMu);
    answers[j["id"].get<long>()] = j;
  });
  auto call = [&](long id, const std::string& method, const Json& args) {
    bridge.send(dumpCompact(Json{{"id", id}, {"method", method}, {"args", args}}));
    for (int i = 0; i < 600; ++i) {
      {
        std::lock_guard lock(answersMu);
        if (answers.count(id)) return answers[id];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Json();
  };
  auto connected =
      call(1, "SSHConnect", {srv.addr(), 22, "root", srv.value("ROOT_PASSWORD"), false});
  if (connected["result"]["ok"] != true) {
    std::fprintf(stderr, "connect failed: %s\n", connected.dump().c_str());
    return 1;
  }
  auto following = call(2, "RemoteLogsFollow", {"kestrava", 1});
  if (following["result"]["ok"] != true) {
    std::fprintf(stderr, "follow failed: %s\n", following.dump().c_str());
    return 1;
  }

  // Theirs: ssh running the same journalctl.
  Arrivals theirs;
  Child peer({"ssh", "-T", "-i", key, "-c", kCipher, "-o", "StrictHostKeyChecking=no", "-o",
              "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "root@" + srv.addr(),
              "journalctl -u kestrava -n 1 -f --no-pager --all -o short-iso"},
             [&](const std::string& l) { theirs.note(l); });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // both are following

  long seq = 0;
  for (int i = 0; i < kLatencyLines; ++i) {
    journal.write(seq++);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto o = measure(journal, ours, 0, seq);
  auto t = measure(journal, theirs, 0, seq);
  std::printf("%-44s %9s %9s\n", "", "ours", "openssh");
  row("line to event, median of 50", percentile(o.latencies, 0.5), percentile(t.latencies, 0.5),
      "<= 300 ms");
  row("line to event, 90th percentile", percentile(o.latencies, 0.9), percentile(t.latencies, 0.9),
      "-");

  // Under load: 100 lines a second.
  long loadFrom = seq;
  long rssStart = rssKiB(bridge.pid);
  auto t0 = Clock::now();
  auto next = t0;
  long sampleEvery = static_cast<long>(std::max(1, seconds / 10)) * kRate;
  std::vector<long> rssSamples = {rssStart};
  while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
    journal.write(seq++);
    if ((seq - loadFrom) % sampleEvery == 0) rssSamples.push_back(rssKiB(bridge.pid));
    next += std::chrono::microseconds(1000000 / kRate);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long rssEnd = rssKiB(bridge.pid);
  auto ol = measure(journal, ours, loadFrom, seq);
  auto tl = measure(journal, theirs, loadFrom, seq);
  std::printf("\nfollowing at %d lines/s for %d s (%ld lines)\n", kRate, seconds, seq - loadFrom);
  row("line to event under load, median", percentile(ol.latencies, 0.5),
      percentile(tl.latencies, 0.5), "<= 300 ms");
  std::printf("%-44s %9ld %9ld\n", "lines lost", ol.lost, tl.lost);
  std::printf("%-44s %9ld KiB\n", "bridge resident memory at the start", rssStart);
  std::printf("%-44s %9ld KiB (%+ld KiB)\n", "bridge resident memory at the end", rssEnd,
              rssEnd - rssStart);
  std::printf("%-44s", "samples over the run (KiB)");
  for (long r : rssSamples) std::printf(" %ld", r);
  std::printf(" %ld\n", rssEnd);

  call(3, "RemoteLogsStop", Json::array());
  peer.finish(true);
  bridge.finish(false);
  testing::SshTestServer::shutdown();
  return 0;
}
