// The local engine's control through kestrava-bridge against the real engine stand-in: start,
// status, stop, restart, clean, ports, password, a manager restarted in between, and a stale
// PID file. Runs in private namespaces, so image kills and ports touch nothing outside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/app.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/bridge_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_dir.h"

static const bool kSandboxed = kestrava::testing::enterSandbox();

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::readAll;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeAll;
namespace fs = std::filesystem;

bool alive(int pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

bool gone(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int childOf(int parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = files::readFile(e.path().string() + "/stat");
    int ppid = 0;
    char state = 0;
    if (stat && std::sscanf(stat->c_str() + stat->rfind(')') + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent) {
      return std::stoi(name);
    }
  }
  return 0;
}

// A port nobody listens on: the kernel picks it for a socket that is closed again.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// A fresh per-user root with the engine stand-in installed and the panel on a port of its own.
class LocalEngine : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(kSandboxed);
    fs::create_directories(bin());
    for (const char* exe : {"kestrava.exe", "mihomo.exe"}) {
      fs::copy_file(std::string(KESTRAVA_BIN_DIR) + "/" + exe, bin() + "/" + exe);
    }
    fs::create_directories(root.file("Kestrava/config"));
    writeAll(root.file("Kestrava/config/gateway.json"), R"({"panelHost":"0.0.0.0","panelPort":)" +
                                                            std::to_string(port) +
                                                            R"(,"proxyHost":"127.0.0.1"})");
  }

  // Whatever a test started dies with it, even when an expectation failed half-way.
  void TearDown() override {
    (void)process::killByImage("kestrava.exe");
    (void)process::killByImage("mihomo.exe");
  }

  std::string bin() const { return root.file("Kestrava/bin"); }
  std::string data() const { return root.file("Kestrava/data"); }
  std::string pidFile() const { return root.file("Kestrava/manager/kestrava.pid"); }
  void setSwitch(const std::string& name, const std::string& content = "") {
    fs::create_directories(data());
    writeAll(data() + "/" + name, content);
  }

  std::unique_ptr<BridgeProcess> manager() {
    return std::make_unique<BridgeProcess>(std::vector<std::string>{"LOCALAPPDATA=" + root.path()});
  }
  static Json result(BridgeProcess& m, const std::string& method) {
    Json answer = m.call(method, Json::array(), std::chrono::seconds(40));
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  }
  static Json action(bool ok, const std::string& message) {
    return Json{{"ok", ok}, {"message", message}};
  }
  int recordedPid() const { return std::atoi(readAll(pidFile()).c_str()); }

  TempDir root;
  ScopedEnv appData{"LOCALAPPDATA", root.path()};
  int port = freePort();
};

TEST_F(LocalEngine, StartStatusAndStopAcrossAManagerRestart) {
  setSwitch("mihomo-ports");
  auto m = manager();
  Json stopped = result(*m, "GetStatus");
  EXPECT_EQ(keysOf(stopped), (std::vector<std::string>{"state", "running", "mihomoOK", "appVersion",
                                                       "mihomoVersion", "panelURL", "dataDir",
                                                       "binaryPath", "binaryFound", "message"}));
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_EQ(stopped["panelURL"], "https://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(stopped["binaryPath"], bin() + "/kestrava.exe");
  EXPECT_EQ(stopped["binaryFound"], true);
  // The panel bound to every address is opened on loopback.
  EXPECT_EQ(m->call("OpenPanel")["result"], Json(nullptr));
  EXPECT_EQ(m->events().back(),
            (Json{{"event", "$open-url"}, {"data", "https://127.0.0.1:" + std::to_string(port)}}));
  EXPECT_EQ(result(*m, "GetInitialPassword"),
            (Json{{"available", false}, {"username", ""}, {"password", ""}}));
  Json noPorts = result(*m, "CheckPorts");
  EXPECT_EQ(noPorts["pid"], 0);
  for (const auto& row : noPorts["ports"]) EXPECT_EQ(row["listening"], false) << row.dump();

  EXPECT_EQ(result(*m, "Start"), action(true, "Đã khởi động dịch vụ."));
  std::string pidText = readAll(pidFile());
  EXPECT_EQ(pidText.find_first_not_of("0123456789"), std::string::npos) << pidText;
  EXPECT_EQ(fs::status(pidFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  int engine = recordedPid();
  ASSERT_TRUE(process::hasImageName(engine, "kestrava.exe"));
  int mihomo = childOf(engine);
  EXPECT_TRUE(process::hasImageName(mihomo, "mihomo.exe"));

  Json running = result(*m, "GetStatus");
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["mihomoOK"], true);
  EXPECT_EQ(running["appVersion"], "1.4.2");
  EXPECT_EQ(running["mihomoVersion"], "v1.19.0-standin");
  EXPECT_EQ(running["message"], "");

  Json ports = result(*m, "CheckPorts");
  EXPECT_EQ(ports, (Json{{"ports",
                          {{{"port", port}, {"name", "Panel (HTTPS)"}, {"listening", true}},
                           {{"port", 9090}, {"name", "mihomo API"}, {"listening", true}},
                           {{"port", 7890}, {"name", "mihomo proxy"}, {"listening", true}}}},
                         {"pid", engine}}));
  Json password = result(*m, "GetInitialPassword");
  EXPECT_EQ(password["available"], true);
  EXPECT_EQ(password["username"], "admin");
  EXPECT_EQ(password["password"], readAll(data() + "/initial-admin-password.txt"));

  // Closing the manager stops nothing; the next run finds the engine and stops it by its PID.
  EXPECT_EQ(m->closeAndWait(), 0);
  m = manager();
  EXPECT_EQ(result(*m, "GetStatus")["state"], "running");
  EXPECT_EQ(result(*m, "Stop"), action(true, "Đã dừng dịch vụ."));
  EXPECT_FALSE(fs::exists(pidFile()));
  EXPECT_TRUE(gone(engine));
  EXPECT_TRUE(gone(mihomo));
  EXPECT_EQ(result(*m, "GetStatus")["state"], "stopped");
}

TEST_F(LocalEngine, DegradedEngineWithoutVersionRestartAndClean) {
  setSwitch("unhealthy");
  setSwitch("no-version");
  auto m = manager();
  EXPECT_EQ(result(*m, "Start"), action(true, "Đã khởi động dịch vụ."));
  int first = recordedPid();
  Json degraded = result(*m, "GetStatus");
  EXPECT_EQ(degraded["state"], "degraded");
  EXPECT_EQ(degraded["running"], true);
  EXPECT_EQ(degraded["mihomoOK"], false);
  EXPECT_EQ(degraded["appVersion"], "");
  EXPECT_EQ(degraded["mihomoVersion"], "");
  EXPECT_EQ(result(*m, "Start"), action(true, "Dịch vụ đã đang chạy."));
  EXPECT_EQ(recordedPid(), first) << "an answering engine must not be launched again";

  fs::remove(data() + "/unhealthy");
  EXPECT_EQ(result(*m, "Restart"), action(true, "Đã khởi động dịch vụ."));
  int second = recordedPid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(gone(first));
  EXPECT_EQ(result(*m, "GetStatus")["state"], "running");

  EXPECT_EQ(result(*m, "Clean"), action(true, "Đã dọn dẹp: kill kestrava + mihomo."));
  EXPECT_FALSE(fs::exists(pidFile()));
  EXPECT_TRUE(gone(second));
}

TEST_F(LocalEngine, StopNeverKillsTheProcessAStalePidNames) {
  // After the engine died, its number may belong to anything; the engine still running under
  // another number is found by its image name instead.
  struct Case {
    const char* name;
    bool unrelatedPid;
    const char* content;
  } cases[] = {{"unrelated live process", true, ""}, {"not a number", false, "abc"}};
  auto m = manager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(result(*m, "Start"), action(true, "Đã khởi động dịch vụ."));
    int engine = recordedPid();
    pid_t unrelated = ::fork();
    if (unrelated == 0) {
      ::execl("/bin/sleep", "sleep", "60", nullptr);
      ::_exit(127);
    }
    writeAll(pidFile(), c.unrelatedPid ? std::to_string(unrelated) : c.content);

    EXPECT_EQ(result(*m, "Stop"), action(true, "Đã dừng dịch vụ."));
    EXPECT_TRUE(alive(unrelated)) << "Stop killed an unrelated process";
    EXPECT_TRUE(gone(engine));
    EXPECT_FALSE(fs::exists(pidFile()));
    ::kill(unrelated, SIGKILL);
    ::waitpid(unrelated, nullptr, 0);
  }
  // Nothing running and no PID file: the image kills find nothing, and that is fine.
  EXPECT_EQ(result(*m, "Stop"), action(true, "Đã dừng dịch vụ."));
}

TEST_F(LocalEngine, StartFailures) {
  struct Case {
    const char* name;
    std::function<void(LocalEngine&)> arrange;
    std::string messagePrefix;
  } cases[] = {
      {"engine not executable",
       [](LocalEngine& t) { fs::permissions(t.bin() + "/kestrava.exe", fs::perms::owner_read); },
       "Khởi động thất bại: fork/exec " + bin() + "/kestrava.exe: Permission denied"},
      {"data folder blocked by a file", [](LocalEngine& t) { writeAll(t.data(), "not a folder"); },
       "Không tạo được thư mục dữ liệu: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(root.path());
    SetUp();
    c.arrange(*this);
    app::App app;
    auto r = app.Start();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind(c.messagePrefix, 0), 0u) << r.message;
    EXPECT_FALSE(fs::exists(pidFile()));
  }
}

// The engine starts in its own folder, so every path the manager hands it must not depend on the
// manager's folder: a relative root (the "." fallback) or a relative chosen engine path.
TEST_F(LocalEngine, RelativePathsStillStartTheEngine) {
  struct Case {
    const char* name;
    std::string rootEnv, chosenPath;
  } cases[] = {
      {"relative root", ".", ""},
      {"relative chosen engine", root.path(), "Kestrava/bin/kestrava.exe"},
  };
  std::string before = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(root.path());
    SetUp();
    fs::current_path(root.path());
    {
      ScopedEnv relativeRoot{"LOCALAPPDATA", c.rootEnv};
      app::App app;
      if (!c.chosenPath.empty()) {
        ASSERT_TRUE(app.SetBinaryPath(c.chosenPath));
      }
      auto r = app.Start();
      EXPECT_TRUE(r.ok) << r.message;
      EXPECT_TRUE(fs::exists(data() + "/initial-admin-password.txt")) << "data folder elsewhere";
      EXPECT_TRUE(app.GetStatus().mihomoOK);
    }
    fs::current_path(before);
  }
}

TEST_F(LocalEngine, EngineThatNeverAnswersIsLeftRunning) {
  setSwitch("slow-start", "60");
  app::App app;
  auto started = std::chrono::steady_clock::now();
  auto r = app.Start();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Đã khởi chạy nhưng dịch vụ chưa phản hồi. Thử lại sau vài giây.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(19));
  EXPECT_TRUE(process::hasImageName(recordedPid(), "kestrava.exe"))
      << "the launched engine and its PID file must stay";
}

// Two starts at once launch one engine: the second waits for the first and finds it running,
// so the PID file names the engine that runs.
TEST_F(LocalEngine, TwoStartsAtOnceLaunchOneEngine) {
  setSwitch("slow-start", "2");
  app::App app;
  auto first = std::async(std::launch::async, [&] { return app.Start(); });
  auto second = std::async(std::launch::async, [&] { return app.Start(); });
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  std::vector<int> engines;
  for (const auto& e : fs::directory_iterator("/proc")) {
    int pid = std::atoi(e.path().filename().c_str());
    if (pid > 0 && process::hasImageName(pid, "kestrava.exe")) engines.push_back(pid);
  }
  EXPECT_EQ(engines, std::vector<int>{recordedPid()});
  EXPECT_TRUE(app.Stop().ok);
}

}  // namespace
}  // namespace kestrava
