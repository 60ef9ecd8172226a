#include "spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>
#include <cerrno>
#include <map>

namespace sysd {
namespace {

constexpr int kStepNamespace = 226, kStepChdir = 200, kStepGroup = 216, kStepUser = 217,
              kStepExec = 203;

[[noreturn]] void fail(int reportFd, int step, int err) {
  SpawnReport r{step, err};
  ssize_t n = ::write(reportFd, &r, sizeof r);
  (void)n;
  ::_exit(step);
}

bool isDir(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// ProtectHome=: the service sees /home, /root and /run/user empty (yes, tmpfs) or read-only.
bool protectHome(const std::string& mode) {
  if (mode == "no") return true;
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return false;
  for (const char* dir : {"/home", "/root", "/run/user"}) {
    if (!isDir(dir)) continue;
    int rc = 0;
    if (mode == "yes") {
      rc = ::mount("tmpfs", dir, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=000");
    } else if (mode == "tmpfs") {
      rc = ::mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    } else {
      rc = ::mount(dir, dir, nullptr, MS_BIND | MS_REC, nullptr);
      if (rc == 0) rc = ::mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    }
    if (rc != 0) return false;
  }
  return true;
}

}  // namespace

pid_t spawnService(const SpawnRequest& r, int outFd, int reportFd) {
  // Everything the child needs is built before fork: the parent has other threads, so the
  // child may only make system calls.
  std::vector<char*> argv, envp;
  for (const auto& a : r.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : r.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* dir = r.workingDirectory.empty() ? "/" : r.workingDirectory.c_str();

  pid_t pid = ::fork();
  if (pid != 0) return pid;

  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  int devnull = ::open("/dev/null", O_RDONLY);
  ::dup2(devnull, 0);
  ::dup2(outFd, 1);
  ::dup2(outFd, 2);
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != reportFd) ::close(fd);
  }
  if (!protectHome(r.protectHome)) fail(reportFd, kStepNamespace, errno);
  if (::chdir(dir) != 0) fail(reportFd, kStepChdir, errno);
  if (r.switchUser) {
    if (r.userMissing) fail(reportFd, kStepUser, ESRCH);
    if (::setgroups(r.groups.size(), r.groups.data()) != 0 || ::setgid(r.gid) != 0) {
      fail(reportFd, kStepGroup, errno);
    }
    if (::setuid(r.uid) != 0) fail(reportFd, kStepUser, errno);
  }
  ::execve(r.exe.c_str(), argv.data(), envp.data());
  fail(reportFd, kStepExec, errno);
}

std::string exitStatusName(int status) {
  static const std::map<int, std::string> names = {
      {0, "SUCCESS"},      {1, "FAILURE"},      {2, "INVALIDARGUMENT"}, {3, "NOTIMPLEMENTED"},
      {4, "NOPERMISSION"}, {5, "NOTINSTALLED"}, {6, "NOTCONFIGURED"},   {7, "NOTRUNNING"},
      {200, "CHDIR"},      {203, "EXEC"},       {216, "GROUP"},         {217, "USER"},
      {226, "NAMESPACE"}};
  auto it = names.find(status);
  return it == names.end() ? "n/a" : it->second;
}

std::string resolveExecutable(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* dir :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return name;
}

}  // namespace sysd
