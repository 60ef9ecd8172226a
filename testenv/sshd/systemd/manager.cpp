#include "manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "journal.h"
#include "spawn.h"

namespace sysd {
namespace {

struct Entry {
  Unit unit;
  Runtime rt;
  unsigned long long job = 0;  // bumped by every start and stop: older run threads step aside
  bool stopRequested = false;
};

std::mutex mu;
std::condition_variable cv;
std::map<std::string, Entry> units;
std::map<pid_t, int> exits;  // wait statuses the reaper collected, until their owner takes them

void logUnit(const std::string& unit, const std::string& msg) {
  journalWrite(unit, "systemd", 1, msg);
}

std::string describe(const Unit& u) {
  return u.name + (u.description.empty() ? "" : " - " + u.description);
}

void setState(Entry& e, const std::string& active, const std::string& sub) {
  if (e.rt.active != active) e.rt.since = nowUsec();
  e.rt.active = active;
  e.rt.sub = sub;
  cv.notify_all();
}

void logLoad(const Unit& u) {
  for (const auto& w : u.warnings) logUnit(u.name, w);
  if (u.loadState == "bad-setting") logUnit(u.name, u.name + ": " + u.loadError);
}

// mu held. The loaded unit, loading it from disk when nothing (or only a missing file) is
// loaded: a unit file that appears later is picked up on first use, as systemd does.
Entry* ensureLoaded(const std::string& name) {
  auto it = units.find(name);
  if (it != units.end() && it->second.unit.loadState != "not-found") return &it->second;
  Unit u = loadUnit(name);
  if (it != units.end()) {
    if (u.loadState != "not-found") {
      it->second.unit = u;
      logLoad(u);
    }
    return &it->second;
  }
  if (u.loadState == "not-found") return nullptr;
  logLoad(u);
  return &units.emplace(name, Entry{u, {}, 0, false}).first->second;
}

std::string strerr(int err) {
  return std::strerror(err);
}

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? abbrev : std::to_string(sig);
}

std::string randomHex(size_t n) {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += hex[rng() % 16];
  return s;
}

void readEnvironmentFile(const std::string& path, std::map<std::string, std::string>& env) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#' || line[b] == ';') continue;
    line = line.substr(b);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    env[line.substr(0, eq)] = value;
  }
}

// The process as the unit describes it, prepared outside the lock.
SpawnRequest prepare(const Unit& u, const ExecCommand& cmd, std::vector<std::string>& failures) {
  SpawnRequest r;
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      {"INVOCATION_ID", randomHex(32)}};
  if (!u.user.empty() && !cmd.fullPrivileges) {
    r.switchUser = true;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(u.user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) {
      r.userMissing = true;
      failures.push_back(u.name + ": Failed to determine user credentials: No such process");
    } else {
      r.uid = pw.pw_uid;
      r.gid = pw.pw_gid;
      if (!u.group.empty()) {
        if (group* g = ::getgrnam(u.group.c_str())) r.gid = g->gr_gid;
      }
      int n = 64;
      r.groups.resize(64);
      if (::getgrouplist(pw.pw_name, r.gid, r.groups.data(), &n) < 0) n = 0;
      r.groups.resize(static_cast<size_t>(n));
      env["USER"] = env["LOGNAME"] = pw.pw_name;
      env["HOME"] = pw.pw_dir;
      env["SHELL"] = pw.pw_shell;
    }
  }
  for (const auto& kv : u.environment) {
    auto eq = kv.find('=');
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& f : u.environmentFiles) {
    readEnvironmentFile(f[0] == '-' ? f.substr(1) : f, env);
  }
  r.argv = cmd.noEnvExpand ? cmd.argv : expandEnvironment(cmd.argv, env);
  r.exe = resolveExecutable(cmd.noEnvExpand ? cmd.path : expandEnvironment({cmd.path}, env)[0]);
  for (const auto& [k, v] : env) r.env.push_back(k + "=" + v);
  r.workingDirectory = u.workingDirectory;
  if (!r.workingDirectory.empty() && r.workingDirectory[0] == '~') {
    r.workingDirectory = env.count("HOME") ? env["HOME"] : "/root";
  }
  if (!r.workingDirectory.empty() && r.workingDirectory[0] == '-') {
    r.workingDirectory = r.workingDirectory.substr(1);
  }
  r.protectHome = cmd.fullPrivileges ? "no" : u.protectHome;
  return r;
}

struct OutputDone {
  std::mutex m;
  std::condition_variable c;
  bool done = false;
};

// Copies what the service writes to the journal, one entry per line.
void readOutput(std::string unit, std::string ident, pid_t pid, int fd,
                std::shared_ptr<OutputDone> done) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      journalWrite(unit, ident, pid, buf.substr(0, nl));
      buf.erase(0, nl + 1);
    }
  }
  if (!buf.empty()) journalWrite(unit, ident, pid, buf);
  ::close(fd);
  std::lock_guard lock(done->m);
  done->done = true;
  done->c.notify_all();
}

std::string basename(const std::string& p) {
  return p.substr(p.rfind('/') + 1);
}

struct Launched {
  pid_t pid = -1;
  std::shared_ptr<OutputDone> output;
};

// Forks the command for the unit as its main process. `onForked` runs under the lock right
// after the fork (the state change that systemd makes at that moment).
template <class F>
Launched launch(const std::string& name, const Unit& u, const ExecCommand& cmd,
                unsigned long long job, F onForked) {
  std::vector<std::string> failures;
  SpawnRequest req = prepare(u, cmd, failures);
  int out[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  Launched l;
  {
    std::lock_guard lock(mu);
    auto it = units.find(name);
    if (it != units.end() && it->second.job == job) {
      l.pid = spawnService(req, out[1], report[1]);
      if (l.pid > 0) {
        exits.erase(l.pid);
        it->second.rt.mainPid = l.pid;
        std::string cmdline;
        for (const auto& a : req.argv) cmdline += (cmdline.empty() ? "" : " ") + a;
        it->second.rt.cmdline = cmdline;
        onForked(it->second);
      }
    }
  }
  ::close(out[1]);
  ::close(report[1]);
  if (l.pid <= 0) {
    ::close(out[0]);
    ::close(report[0]);
    return l;
  }
  l.output = std::make_shared<OutputDone>();
  std::string ident = !u.syslogIdentifier.empty() ? u.syslogIdentifier : basename(req.argv[0]);
  std::thread(readOutput, name, ident, l.pid, out[0], l.output).detach();
  SpawnReport rep;
  ssize_t n;
  do {
    n = ::read(report[0], &rep, sizeof rep);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  for (const auto& f : failures) logUnit(name, f);
  if (n == static_cast<ssize_t>(sizeof rep)) {
    static const std::map<int, std::string> steps = {
        {200, "CHDIR"}, {203, "EXEC"}, {216, "GROUP"}, {217, "USER"}, {226, "NAMESPACE"}};
    if (rep.step == 203 && rep.err == ENOENT) {
      logUnit(name, name + ": Failed to locate executable " + req.exe + ": " + strerr(rep.err));
    }
    logUnit(name, name + ": Failed at step " + steps.at(rep.step) + " spawning " + req.exe + ": " +
                      strerr(rep.err));
  }
  return l;
}

int waitExit(pid_t pid, const std::shared_ptr<OutputDone>& output) {
  int status = 0;
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return exits.count(pid) > 0; });
    status = exits[pid];
    exits.erase(pid);
  }
  // What is left of the service (children such as the proxy core) goes with it, and its last
  // words reach the journal before the manager's verdict.
  ::kill(-pid, SIGTERM);
  std::unique_lock lock(output->m);
  output->c.wait_for(lock, std::chrono::milliseconds(500), [&] { return output->done; });
  return status;
}

std::string exitText(const std::string& name, int status) {
  if (WIFSIGNALED(status)) {
    return name + ": Main process exited, code=killed, status=" + std::to_string(WTERMSIG(status)) +
           "/" + signalName(WTERMSIG(status));
  }
  int code = WEXITSTATUS(status);
  return name + ": Main process exited, code=exited, status=" + std::to_string(code) + "/" +
         exitStatusName(code);
}

bool wantsRestart(const std::string& policy, bool success, int status) {
  bool killed = WIFSIGNALED(status);
  if (policy == "always") return true;
  if (policy == "on-success") return success;
  if (policy == "on-failure") return !success;
  if (policy == "on-abnormal" || policy == "on-abort") return killed;
  return false;
}

// mu held: the main process ended while a stop was asked for.
void finishStop(Entry& e, int status) {
  e.stopRequested = false;
  bool clean = WIFSIGNALED(status) || WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 143;
  if (clean) {
    logUnit(e.unit.name, e.unit.name + ": Deactivated successfully.");
    e.rt.result = "success";
    setState(e, "inactive", "dead");
  } else {
    logUnit(e.unit.name, exitText(e.unit.name, status));
    logUnit(e.unit.name, e.unit.name + ": Failed with result 'exit-code'.");
    e.rt.result = "exit-code";
    setState(e, "failed", "failed");
  }
  logUnit(e.unit.name, "Stopped " + describe(e.unit) + ".");
}

void recordExit(Entry& e, int status) {
  e.rt.mainPid = 0;
  e.rt.lastKilled = WIFSIGNALED(status);
  e.rt.lastStatus = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
}

// A run that could not even fork leaves the unit failed rather than starting for ever.
void abandon(const std::string& name, unsigned long long job) {
  std::lock_guard lock(mu);
  auto it = units.find(name);
  if (it == units.end() || it->second.job != job) return;
  logUnit(name, name + ": Failed to spawn the main process.");
  it->second.rt.result = "resources";
  setState(it->second, "failed", "failed");
}

void runOneshot(const std::string& name, unsigned long long job, const Unit& u) {
  for (const auto& cmd : u.execStart) {
    Launched l = launch(name, u, cmd, job, [](Entry&) {});
    if (l.pid <= 0) return abandon(name, job);
    int status = waitExit(l.pid, l.output);
    std::lock_guard lock(mu);
    auto it = units.find(name);
    if (it == units.end()) return;
    Entry& e = it->second;
    recordExit(e, status);
    if (e.stopRequested) {
      finishStop(e, status);
      return;
    }
    bool ok = !WIFSIGNALED(status) && WEXITSTATUS(status) == 0;
    if (!ok && !cmd.ignoreFailure) {
      logUnit(name, exitText(name, status));
      logUnit(name, name + ": Failed with result '" +
                        std::string(WIFSIGNALED(status) ? "signal" : "exit-code") + "'.");
      logUnit(name, "Failed to start " + describe(u) + ".");
      e.rt.result = WIFSIGNALED(status) ? "signal" : "exit-code";
      setState(e, "failed", "failed");
      return;
    }
  }
  std::lock_guard lock(mu);
  auto it = units.find(name);
  if (it == units.end() || it->second.job != job) return;
  Entry& e = it->second;
  if (!u.remainAfterExit) logUnit(name, name + ": Deactivated successfully.");
  logUnit(name, "Finished " + describe(u) + ".");
  e.rt.result = "success";
  if (u.remainAfterExit)
    setState(e, "active", "exited");
  else
    setState(e, "inactive", "dead");
}

void runSimple(const std::string& name, unsigned long long job) {
  for (bool first = true;; first = false) {
    Unit u;
    {
      std::lock_guard lock(mu);
      auto it = units.find(name);
      if (it == units.end() || it->second.job != job) return;
      u = it->second.unit;
    }
    Launched l = launch(name, u, u.execStart.front(), job, [&](Entry& e) {
      setState(e, "active", "running");
      if (!first) {
        logUnit(name, name + ": Scheduled restart job, restart counter is at " +
                          std::to_string(e.rt.restarts) + ".");
        logUnit(name, "Stopped " + describe(u) + ".");
      }
      logUnit(name, "Started " + describe(u) + ".");
    });
    if (l.pid <= 0) return abandon(name, job);
    int status = waitExit(l.pid, l.output);
    std::unique_lock lock(mu);
    auto it = units.find(name);
    if (it == units.end()) return;
    Entry& e = it->second;
    recordExit(e, status);
    if (e.stopRequested) {
      finishStop(e, status);
      return;
    }
    bool success = !WIFSIGNALED(status) && WEXITSTATUS(status) == 0;
    if (success) {
      logUnit(name, name + ": Deactivated successfully.");
      e.rt.result = "success";
      setState(e, "inactive", "dead");
    } else {
      logUnit(name, exitText(name, status));
      e.rt.result = WIFSIGNALED(status) ? "signal" : "exit-code";
      logUnit(name, name + ": Failed with result '" + e.rt.result + "'.");
      setState(e, "failed", "failed");
    }
    if (e.job != job || !wantsRestart(u.restart, success, status)) return;
    ++e.rt.restarts;
    setState(e, "activating", "auto-restart");
    auto wait = std::chrono::milliseconds(static_cast<long long>(u.restartSec * 1000));
    if (cv.wait_for(lock, wait, [&] { return e.job != job; })) return;
  }
}

struct PathSig {
  bool exists = false;
  ino_t ino = 0;
  long long mtime = 0, ctime = 0, size = 0;
  bool operator==(const PathSig&) const = default;
};

PathSig pathSig(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return {true, st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, st.st_size};
}

bool dirNotEmpty(const std::string& p) {
  if (DIR* d = ::opendir(p.c_str())) {
    bool any = false;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) any = true;
    }
    ::closedir(d);
    return any;
  }
  return false;
}

// Watches the path unit's paths by polling (a tenth of a second is quick enough for anyone
// watching the journal) and starts the unit it triggers.
void runPath(std::string name, unsigned long long job, std::vector<PathWatch> watches,
             std::string target) {
  std::vector<PathSig> prev;
  for (const auto& w : watches) prev.push_back(pathSig(w.path));
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool targetBusy = false;
    {
      std::lock_guard lock(mu);
      auto it = units.find(name);
      if (it == units.end() || it->second.job != job) return;
      auto t = units.find(target);
      targetBusy = t != units.end() &&
                   (t->second.rt.active == "active" || t->second.rt.active == "activating");
    }
    bool trigger = false;
    for (size_t i = 0; i < watches.size(); ++i) {
      PathSig now = pathSig(watches[i].path);
      const std::string& kind = watches[i].kind;
      if (kind == "PathChanged" || kind == "PathModified") {
        if (!(now == prev[i])) {
          // Let the writer finish before acting on what it wrote.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          now = pathSig(watches[i].path);
          trigger = trigger || now.exists;
        }
      } else if (kind == "PathExists") {
        trigger = trigger || (now.exists && !targetBusy);
      } else if (kind == "DirectoryNotEmpty") {
        trigger = trigger || (dirNotEmpty(watches[i].path) && !targetBusy);
      }
      prev[i] = now;
    }
    if (trigger && !targetBusy) std::thread([target] { startUnit(target, true); }).detach();
  }
}

}  // namespace

std::optional<UnitView> inspect(const std::string& name) {
  std::lock_guard lock(mu);
  Entry* e = ensureLoaded(name);
  if (e == nullptr) return std::nullopt;
  UnitView v{e->unit, e->rt, false};
  v.changedOnDisk = e->unit.loadState != "not-found" && sourcesChanged(e->unit);
  return v;
}

StartResult startUnit(const std::string& name, bool wait) {
  std::unique_lock lock(mu);
  Entry* e = ensureLoaded(name);
  if (e == nullptr || e->unit.loadState == "not-found") return StartResult::notFound;
  if (e->unit.loadState == "bad-setting") return StartResult::badSetting;
  cv.wait(lock, [&] { return e->rt.active != "deactivating"; });
  bool oneshot = unitSuffix(name) == "service" && e->unit.type == "oneshot";
  bool running =
      e->rt.active == "active" || (e->rt.active == "activating" && e->rt.sub != "auto-restart");
  unsigned long long job = e->job;
  if (!running) {
    job = ++e->job;
    e->stopRequested = false;
    e->rt.restarts = 0;
    e->rt.result = "success";
    if (unitSuffix(name) == "path") {
      setState(*e, "active", "waiting");
      logUnit(name, "Started " + describe(e->unit) + ".");
      std::thread(runPath, name, job, e->unit.watches, e->unit.triggers).detach();
      return StartResult::ok;
    }
    setState(*e, "activating", "start");
    if (oneshot) {
      logUnit(name, "Starting " + describe(e->unit) + "...");
      std::thread([name, job, u = e->unit] { runOneshot(name, job, u); }).detach();
    } else {
      std::thread(runSimple, name, job).detach();
    }
  }
  if (!wait && oneshot) return StartResult::ok;
  cv.wait(lock, [&] { return e->job != job || e->rt.sub != "start"; });
  return oneshot && e->rt.active == "failed" ? StartResult::failed : StartResult::ok;
}

bool stopUnit(const std::string& name) {
  std::unique_lock lock(mu);
  auto it = units.find(name);
  if (it == units.end()) return loadUnit(name).loadState != "not-found";
  Entry& e = it->second;
  ++e.job;
  cv.notify_all();
  const std::string& active = e.rt.active;
  if (unitSuffix(name) == "path") {
    if (active == "active") {
      logUnit(name, name + ": Deactivated successfully.");
      logUnit(name, "Stopped " + describe(e.unit) + ".");
      setState(e, "inactive", "dead");
    }
    return true;
  }
  if (e.rt.mainPid == 0) {
    if (active == "activating") {
      logUnit(name, "Stopped " + describe(e.unit) + ".");
      setState(e, "inactive", "dead");
    }
    return true;
  }
  pid_t pid = e.rt.mainPid;
  e.stopRequested = true;
  setState(e, "deactivating", "stop-sigterm");
  logUnit(name, "Stopping " + describe(e.unit) + "...");
  ::kill(-pid, SIGTERM);
  ::kill(-pid, SIGCONT);
  auto timeout = std::chrono::milliseconds(static_cast<long long>(e.unit.timeoutStopSec * 1000));
  if (!cv.wait_for(lock, timeout, [&] { return e.rt.active != "deactivating"; })) {
    logUnit(name, name + ": State 'stop-sigterm' timed out. Killing.");
    logUnit(name, name + ": Killing process " + std::to_string(pid) + " with signal SIGKILL.");
    ::kill(-pid, SIGKILL);
    cv.wait(lock, [&] { return e.rt.active != "deactivating"; });
  }
  return true;
}

void daemonReload() {
  std::lock_guard lock(mu);
  logUnit("", "Reloading.");
  for (auto it = units.begin(); it != units.end();) {
    Unit u = loadUnit(it->first);
    bool idle = it->second.rt.active == "inactive" || it->second.rt.active == "failed";
    if (u.loadState == "not-found" && idle) {
      it = units.erase(it);
      continue;
    }
    it->second.unit = u;
    logLoad(u);
    ++it;
  }
}

void resetFailed(const std::string& name) {
  std::lock_guard lock(mu);
  auto it = units.find(name);
  if (it != units.end() && it->second.rt.active == "failed") {
    it->second.rt.result = "success";
    setState(it->second, "inactive", "dead");
  }
}

void startReaper() {
  std::thread([] {
    for (;;) {
      int status = 0;
      pid_t pid = ::waitpid(-1, &status, 0);
      if (pid < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::lock_guard lock(mu);
      exits[pid] = status;
      cv.notify_all();
    }
  }).detach();
}

}  // namespace sysd
