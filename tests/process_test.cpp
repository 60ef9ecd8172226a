// The process layer against real processes: detached launch, tree and image kills, the image
// check that guards a kill by a remembered PID, and hidden tool runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_dir.h"

static const bool kSandboxed = kestrava::testing::enterSandbox();

namespace kestrava {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

bool gone(int pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string fdTarget(int pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
}

// Where the process's descriptors above 2 lead, leaving out what the dynamic loader opens.
std::vector<std::string> inheritedDescriptors(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::stoi(e.path().filename()) <= 2) continue;
    std::string target = fs::read_symlink(e.path(), ec);
    bool loader = target == "/etc/ld.so.cache" || target.rfind("/usr/lib/", 0) == 0 ||
                  target.rfind("/lib/", 0) == 0;
    if (!target.empty() && !loader) out.push_back(target);
  }
  return out;
}

std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = files::readFile(e.path().string() + "/stat");
    if (!stat) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + stat->rfind(')') + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == pid) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// A copy of sleep under the engine's image name.
std::string fakeEngine(const TempDir& dir) {
  std::string path = dir.file("kestrava.exe");
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(ProcessLaunch, DetachedProcessRunsAloneOnTheNullDevice) {
  ASSERT_TRUE(kSandboxed);
  TempDir dir;
  int leaked = ::open("/dev/zero", O_RDONLY);  // inheritable on purpose
  auto pid = process::launchDetached("/bin/sleep", {"30"}, dir.path());
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error();

  // Not our child: nobody in the manager waits for it, and init reaps it.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::getsid(*pid), ::getsid(0)) << "still in the manager's session";
  for (int fd : {0, 1, 2}) EXPECT_EQ(fdTarget(*pid, fd), "/dev/null") << fd;
  // launchDetached returns once exec has happened, so a descriptor of the manager would be there
  // now. The dynamic loader may still hold its cache or a library it maps: those are the engine's.
  EXPECT_EQ(inheritedDescriptors(*pid), std::vector<std::string>{})
      << "a descriptor of the manager leaked into the engine";
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/cwd", ec), fs::path(dir.path()));

  ASSERT_TRUE(process::killTree(*pid));
  EXPECT_TRUE(gone(*pid)) << "killed engine left a zombie";
}

TEST(ProcessLaunch, RelativeProgramPathIsTheCallersNotTheWorkFolders) {
  TempDir dir;
  TempDir work;
  fakeEngine(dir);
  std::string before = fs::current_path();
  fs::current_path(dir.path());
  auto pid = process::launchDetached("./kestrava.exe", {"30"}, work.path());
  fs::current_path(before);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_TRUE(process::hasImageName(*pid, "kestrava.exe"));
  ASSERT_TRUE(process::killTree(*pid));
}

TEST(ProcessLaunch, StartFailuresAreReported) {
  TempDir dir;
  std::string notExecutable = dir.file("plain.txt");
  testing::writeAll(notExecutable, "x");
  struct Case {
    std::string exe, workDir, expected;
  } cases[] = {
      {dir.file("missing.exe"), dir.path(), "No such file or directory"},
      {notExecutable, dir.path(), "Permission denied"},
      {"/bin/sleep", dir.file("no-such-dir"), "chdir"},
  };
  for (const auto& c : cases) {
    auto pid = process::launchDetached(c.exe, {"1"}, c.workDir);
    ASSERT_FALSE(pid) << c.exe;
    EXPECT_NE(pid.error().find(c.expected), std::string::npos) << pid.error();
  }
}

TEST(ProcessKill, TreeKillTakesTheDescendantsAlong) {
  auto root = process::launchDetached("/bin/sh", {"-c", "sleep 60 & sleep 60 & wait"}, "/");
  ASSERT_TRUE(root) << root.error();
  std::vector<int> kids;
  for (int i = 0; i < 100 && kids.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kids = childrenOf(*root);
  }
  ASSERT_EQ(kids.size(), 2u);
  ASSERT_TRUE(process::killTree(*root));
  EXPECT_TRUE(gone(*root));
  for (int k : kids) EXPECT_TRUE(gone(k)) << k;
  EXPECT_FALSE(process::killTree(*root)) << "a vanished process must report failure";
}

TEST(ProcessKill, ImageNameDecidesWhatIsKilled) {
  ASSERT_TRUE(kSandboxed) << "image kills must only see this test's processes";
  TempDir dir;
  std::string engine = fakeEngine(dir);
  auto a = process::launchDetached(engine, {"60"}, "/");
  auto b = process::launchDetached(engine, {"60"}, "/");
  auto other = process::launchDetached("/bin/sleep", {"60"}, "/");
  ASSERT_TRUE(a && b && other);

  EXPECT_TRUE(process::hasImageName(*a, "kestrava.exe"));
  EXPECT_FALSE(process::hasImageName(*other, "kestrava.exe"));
  EXPECT_EQ(process::imageName(*other), "sleep");

  ASSERT_TRUE(process::killByImage("kestrava.exe"));
  EXPECT_TRUE(gone(*a));
  EXPECT_TRUE(gone(*b));
  EXPECT_FALSE(process::hasImageName(*a, "kestrava.exe")) << "a dead PID has no image";
  EXPECT_EQ(::kill(*other, 0), 0) << "a process of another image was killed";
  EXPECT_FALSE(process::killByImage("kestrava.exe")) << "nothing left to kill must be an error";
  (void)process::killTree(*other);
}

TEST(ProcessTool, OutputIsCombinedAndArgumentsStayWhole) {
  auto run = process::runHidden(
      "sh", {"-c", "printf '%s|' \"$@\"; echo; echo oops >&2; exit 3", "sh", "a b", "c\"d"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exitCode, 3);
  EXPECT_EQ(run->output, "a b|c\"d|\noops\n");

  // A tool that hangs is ended with what it started (which holds its output open) at the limit.
  auto started = std::chrono::steady_clock::now();
  auto hung = process::runHidden("sh", {"-c", "sleep 60 & echo started; sleep 60"},
                                 std::chrono::milliseconds(500));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "\"sh\" không trả lời sau 1 giây");

  auto missing = process::runHidden("no-such-tool-here", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "exec: \"no-such-tool-here\": executable file not found in $PATH");
}

}  // namespace
}  // namespace kestrava
