#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <set>

#include "platform/files.h"
#include "platform/layout.h"
#include "platform/text.h"

namespace kestrava::process {
namespace {

// What a child reports through its close-on-exec pipe when it fails before exec.
struct ChildFailure {
  int stage;  // 0 chdir, 1 exec
  int err;
};

void writeAllFd(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

ssize_t readFull(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Child side, between fork and exec: only async-signal-safe calls from here on.
void resetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
}

// The highest descriptor number a process may hold, read in the parent (sysconf is not
// async-signal-safe) for kernels without close_range.
int descriptorLimit() {
  static const int fdLimit = [] {
    long n = ::sysconf(_SC_OPEN_MAX);
    return n > 0 && n < (1L << 20) ? static_cast<int>(n) : 65536;
  }();
  return fdLimit;
}

// close_range arrived in Linux 5.9; before it, each descriptor is closed in turn.
void closeRange(int from, int to, int fdLimit) {
  if (from > to) return;
  if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
  for (int fd = from; fd <= std::min(to, fdLimit - 1); ++fd) ::close(fd);
}

void closeFdsFrom(int lowest, int keep, int fdLimit) {
  if (keep > lowest) closeRange(lowest, keep - 1, fdLimit);
  closeRange(std::max(lowest, keep + 1), std::numeric_limits<int>::max(), fdLimit);
}

[[noreturn]] void childFail(int errFd, int stage) {
  ChildFailure f{stage, errno};
  writeAllFd(errFd, &f, sizeof f);
  ::_exit(127);
}

std::vector<char*> argvOf(std::string& exe, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(exe.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::string childError(const ChildFailure& f, const std::string& exe, const std::string& dir) {
  if (f.stage == 0) return "chdir " + dir + ": " + std::strerror(f.err);
  return "fork/exec " + exe + ": " + std::strerror(f.err);
}

// Finds a program on PATH the way a shell would; a name with a slash is taken as it is.
std::optional<std::string> lookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  for (const auto& dir : text::split(layout::env("PATH"), ':')) {
    std::string candidate = files::joinPath(dir.empty() ? "." : dir, program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

struct ProcInfo {
  int pid = 0;
  int ppid = 0;
};

// Every process with its parent, from /proc/<pid>/stat ("pid (comm) state ppid ...").
std::vector<ProcInfo> listProcesses() {
  std::vector<ProcInfo> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    auto stat = files::readFile("/proc/" + std::string(e->d_name) + "/stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    out.push_back({static_cast<int>(pid), ppid});
  }
  ::closedir(d);
  return out;
}

bool alive(int pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

Result<int> launchDetached(const std::string& exe, const std::vector<std::string>& args,
                           const std::string& workDir) {
  // The child changes folder before exec: a relative program path would then name another file.
  std::string exeCopy = files::absolutePath(exe);
  std::vector<std::string> argsCopy = args;
  std::vector<char*> argv = argvOf(exeCopy, argsCopy);
  const int fdLimit = descriptorLimit();
  int errPipe[2];
  int pidPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }

  // Double fork: the middle process exits at once, so the engine is re-parented to init (or the
  // nearest subreaper), which reaps it; the manager never waits for it and leaves no zombie.
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    for (int fd : {errPipe[0], errPipe[1], pidPipe[0], pidPipe[1]}) ::close(fd);
    return fail(std::string("fork: ") + std::strerror(err));
  }
  if (middle == 0) {
    ::setsid();
    pid_t engine = ::fork();
    if (engine == 0) {
      resetSignals();
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      closeFdsFrom(3, errPipe[1], fdLimit);
      if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) childFail(errPipe[1], 0);
      ::execv(argv[0], argv.data());
      childFail(errPipe[1], 1);
    }
    writeAllFd(pidPipe[1], &engine, sizeof engine);
    ::_exit(engine < 0 ? 1 : 0);
  }
  ::close(errPipe[1]);
  ::close(pidPipe[1]);
  pid_t engine = -1;
  ssize_t gotPid = readFull(pidPipe[0], &engine, sizeof engine);
  ::close(pidPipe[0]);
  ChildFailure failure{};
  // Returns at exec (the pipe closes) or with the child's report.
  ssize_t gotErr = readFull(errPipe[0], &failure, sizeof failure);
  ::close(errPipe[0]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (gotPid != sizeof engine || engine <= 0) return fail("fork: cannot start the process");
  if (gotErr == sizeof failure) return fail(childError(failure, exe, workDir));
  return static_cast<int>(engine);
}

Result<> killTree(int pid) {
  if (!alive(pid)) return fail("process " + std::to_string(pid) + " not found");
  // Stop the whole tree first so that nobody can fork a new child between listing and killing.
  std::set<int> tree{pid};
  ::kill(pid, SIGSTOP);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : listProcesses()) {
      if (tree.count(p.ppid) != 0 && tree.insert(p.pid).second) {
        ::kill(p.pid, SIGSTOP);
        grew = true;
      }
    }
  }
  bool rootKilled = false;
  for (int p : tree) {
    bool ok = ::kill(p, SIGKILL) == 0;
    if (p == pid) rootKilled = ok;
  }
  if (!rootKilled) return fail("process " + std::to_string(pid) + ": " + std::strerror(errno));
  return {};
}

std::optional<std::string> imageName(int pid) {
  if (pid <= 0) return std::nullopt;
  std::string base = "/proc/" + std::to_string(pid);
  char buf[4096];
  ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) {
      path.resize(path.size() - deleted.size());
    }
    return files::baseName(path);
  }
  auto comm = files::readFile(base + "/comm");
  if (!comm) return std::nullopt;
  return text::trimSpace(*comm);
}

bool hasImageName(int pid, const std::string& name) {
  if (pid <= 0 || name.empty()) return false;
  if (auto img = imageName(pid); img && *img == name) return true;
  // Without access to the executable link, the kernel's name (cut to 15 bytes) is all there is.
  auto comm = files::readFile("/proc/" + std::to_string(pid) + "/comm");
  return comm && text::trimSpace(*comm) == name.substr(0, 15);
}

Result<> killByImage(const std::string& name) {
  int self = ::getpid();
  int found = 0;
  for (const auto& p : listProcesses()) {
    if (p.pid == self || !hasImageName(p.pid, name)) continue;
    ++found;
    (void)killTree(p.pid);
  }
  if (found == 0) return fail("process \"" + name + "\" not found");
  return {};
}

namespace {

// Reads the tool's output until it closes, or gives up at the deadline (false).
bool readUntil(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<ToolRun> runHidden(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto path = lookPath(program);
  if (!path) return fail("exec: \"" + program + "\": executable file not found in $PATH");
  std::string exe = *path;
  std::vector<std::string> argsCopy = args;
  std::vector<char*> argv = argvOf(exe, argsCopy);
  argv[0] = const_cast<char*>(program.c_str());
  const int fdLimit = descriptorLimit();
  int out[2];
  int errPipe[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  pid_t child = ::fork();
  if (child == 0) {
    // A group of its own, so that a tool that overstays is ended with whatever it started.
    ::setpgid(0, 0);
    resetSignals();
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    closeFdsFrom(3, errPipe[1], fdLimit);
    ::execv(exe.c_str(), argv.data());
    childFail(errPipe[1], 1);
  }
  int forkErr = errno;
  ::close(out[1]);
  ::close(errPipe[1]);
  if (child < 0) {
    ::close(out[0]);
    ::close(errPipe[0]);
    return fail(std::string("fork: ") + std::strerror(forkErr));
  }
  ::setpgid(child, child);  // also here: the tool may not have run its own call yet
  ToolRun run;
  bool ended = readUntil(out[0], run.output, deadline);
  if (!ended) ::kill(-child, SIGKILL);
  ::close(out[0]);
  ChildFailure failure{};
  ssize_t gotErr = readFull(errPipe[0], &failure, sizeof failure);
  ::close(errPipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (gotErr == sizeof failure) return fail(childError(failure, exe, ""));
  if (!ended) return fail(toolTimeoutText(program, limit));
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace kestrava::process
