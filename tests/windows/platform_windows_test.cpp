// The Win32 platform layer against real Windows processes, files and DPAPI, run under Wine.
#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/layout.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "platform/windows/win_text.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;
using win::narrow;
using win::wide;

// A fresh folder under the temporary folder, removed at the end. Process ids start again with
// each Wine server and a running image cannot be deleted, so an id alone may name a folder
// that an earlier run left behind: the name carries a random part and must be new.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& name = L"") {
    static std::atomic<int> counter{0};
    static const unsigned salt = std::random_device{}();
    do {
      path_ = fs::temp_directory_path() /
              (L"kestrava-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(salt) + L"-" + std::to_wstring(counter++));
    } while (!fs::create_directory(path_));
    if (!name.empty()) path_ /= name;
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return narrow((path_ / wide(name)).wstring()); }
  std::string path() const { return narrow(path_.wstring()); }

 private:
  fs::path path_;
};

std::string selfDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return narrow(fs::path(std::wstring(buf, n)).parent_path().wstring());
}

std::string childExe() {
  return files::joinPath(selfDir(), "kestrava_test_child.exe");
}

// The child helper copied under another image name (and folder).
std::string childAs(const TempFolder& dir, const std::string& name) {
  std::string path = dir.file(name);
  fs::copy_file(wide(childExe()), wide(path));
  return path;
}

// Waits until the file exists and returns its content.
std::string awaitFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    if (auto text = files::readFile(path); text && !text->empty()) return *text;
    Sleep(50);
  }
  return {};
}

bool alive(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

bool endsSoon(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (!alive(pid)) return true;
    Sleep(50);
  }
  return false;
}

int countImage(const std::string& image) {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (_wcsicmp(e.szExeFile, wide(image).c_str()) == 0) ++n;
  }
  CloseHandle(snap);
  return n;
}

class EnvGuard {
 public:
  explicit EnvGuard(const wchar_t* name) : name_(name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 0) {
      value_.resize(n);
      value_.resize(GetEnvironmentVariableW(name, value_.data(), n));
      had_ = true;
    }
  }
  ~EnvGuard() { SetEnvironmentVariableW(name_, had_ ? value_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring value_;
  bool had_ = false;
};

TEST(WindowsProcess, DetachedLaunchKeepsEveryArgumentWholeAndHasNoConsole) {
  TempFolder dir;
  const std::string report = dir.file("report.txt");
  const std::vector<std::string> args = {
      "plain", "two words", "say \"hi\"", "trailing\\", "dir\\with space\\", "", "Nguyễn"};
  std::vector<std::string> full = {"report", report};
  full.insert(full.end(), args.begin(), args.end());
  auto pid = process::launchDetached(childExe(), full, dir.path());
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0);
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(awaitFile(report), expected + "console no\n");
}

TEST(WindowsProcess, LaunchFromAFolderWithANonAsciiName) {
  TempFolder dir(L"Thư mục của Nguyễn");
  std::string exe = childAs(dir, "kestrava.exe");
  const std::string report = dir.file("báo cáo.txt");
  auto pid = process::launchDetached(exe, {"report", report, "ở đây"}, dir.path());
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(awaitFile(report), "ở đây\nconsole no\n");
  auto missing = process::launchDetached(dir.file("không-có.exe"), {}, dir.path());
  EXPECT_FALSE(missing);
}

TEST(WindowsProcess, TreeKillEndsTheProcessAndItsDescendants) {
  TempFolder dir;
  std::string exe = childAs(dir, "kestrava.exe");
  const std::string childFile = dir.file("child.pid");
  auto parent = process::launchDetached(exe, {"parent", childFile}, dir.path());
  ASSERT_TRUE(parent) << parent.error();
  int child = std::stoi(awaitFile(childFile));
  ASSERT_TRUE(alive(child));
  EXPECT_TRUE(process::hasImageName(*parent, "KESTRAVA.EXE"));
  EXPECT_FALSE(process::hasImageName(*parent, "mihomo.exe"));

  ASSERT_TRUE(process::killTree(*parent));
  EXPECT_TRUE(endsSoon(*parent));
  EXPECT_TRUE(endsSoon(child));
  EXPECT_FALSE(process::imageName(*parent));
  EXPECT_FALSE(process::killTree(*parent)) << "a process that is gone cannot be killed";
}

TEST(WindowsProcess, KillByImageTakesEveryProcessOfThatNameAndNoOther) {
  TempFolder dir;
  std::string victim = childAs(dir, "kestrava-victim.exe");
  std::string bystander = childAs(dir, "kestrava-bystander.exe");
  const std::string childFile = dir.file("child.pid");
  auto a = process::launchDetached(victim, {"sleep"}, dir.path());
  auto b = process::launchDetached(victim, {"parent", childFile}, dir.path());
  auto other = process::launchDetached(bystander, {"sleep"}, dir.path());
  ASSERT_TRUE(a && b && other);
  int grandchild = std::stoi(awaitFile(childFile));

  ASSERT_TRUE(process::killByImage("Kestrava-Victim.exe"));
  EXPECT_TRUE(endsSoon(*a));
  EXPECT_TRUE(endsSoon(*b));
  EXPECT_TRUE(endsSoon(grandchild)) << "descendants go along, as with a tree kill";
  EXPECT_EQ(countImage("kestrava-victim.exe"), 0);
  EXPECT_TRUE(alive(*other));
  EXPECT_FALSE(process::killByImage("kestrava-victim.exe")) << "none left to kill";
  ASSERT_TRUE(process::killTree(*other));
  EXPECT_TRUE(endsSoon(*other));
}

TEST(WindowsProcess, HiddenToolRunCombinesOutputAndReportsTheStatus) {
  auto run = process::runHidden(childExe(), {"tool", "7"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exitCode, 7);
  // The child writes in text mode, as console tools do: CR LF stays as the tool wrote it.
  EXPECT_EQ(run->output, "to stdout\r\nto stderr\r\n");
  auto zero = process::runHidden(childExe(), {"tool", "0"});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->exitCode, 0);
  EXPECT_FALSE(process::runHidden("no-such-tool-anywhere", {}));
}

TEST(WindowsSecret, DpapiRoundTripAndADamagedBlobIsRefused) {
  const std::string secret = "mật khẩu \x01\x02 with bytes";
  auto blob = secret::protectSecret(secret);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob->find("khẩu"), std::string::npos) << "the blob does not carry the text";
  auto back = secret::unprotectSecret(*blob);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, secret);

  std::string damaged = *blob;
  damaged.back() ^= 0x5a;  // inside the blob's signature
  EXPECT_FALSE(secret::unprotectSecret(damaged));
  EXPECT_FALSE(secret::unprotectSecret(blob->substr(0, blob->size() / 2)));
  EXPECT_FALSE(secret::unprotectSecret("not a blob"));
}

TEST(WindowsLayout, RootFollowsLocalAppDataThenAppDataThenTheWorkingFolder) {
  EnvGuard local(L"LOCALAPPDATA");
  EnvGuard roaming(L"APPDATA");
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\u\\AppData\\Local");
  SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\u\\AppData\\Roaming");
  EXPECT_EQ(layout::kestravaRoot(), "C:\\Users\\u\\AppData\\Local\\Kestrava");
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  EXPECT_EQ(layout::kestravaRoot(), "C:\\Users\\u\\AppData\\Roaming\\Kestrava");
  EXPECT_EQ(layout::settingsFile(),
            "C:\\Users\\u\\AppData\\Roaming\\Kestrava\\manager\\manager-settings.json");
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"");
  EXPECT_EQ(layout::kestravaRoot(), "C:\\Users\\u\\AppData\\Roaming\\Kestrava") << "empty = unset";
  SetEnvironmentVariableW(L"APPDATA", nullptr);
  EXPECT_EQ(layout::kestravaRoot(), ".\\Kestrava");
  EXPECT_EQ(layout::installDir(), selfDir());
}

TEST(WindowsLayout, NonAsciiUserFolderRoundTrips) {
  EnvGuard local(L"LOCALAPPDATA");
  TempFolder home(L"Nguyễn Văn Ánh\\AppData\\Local");
  SetEnvironmentVariableW(L"LOCALAPPDATA", wide(home.path()).c_str());
  EXPECT_EQ(layout::localAppData(), home.path());
  const std::string settings = layout::settingsFile();
  ASSERT_TRUE(files::makeDirs(layout::stateDir(), 0755));
  ASSERT_TRUE(files::writeFileAtomic(settings, "{\n  \"binaryPath\": \"\"\n}"));
  EXPECT_TRUE(fs::exists(fs::path(wide(home.path())) / L"Kestrava" / L"manager" /
                         L"manager-settings.json"));
  auto back = files::readFile(settings);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "{\n  \"binaryPath\": \"\"\n}");
  EXPECT_TRUE(files::fileExists(settings));
  EXPECT_EQ(files::baseName(settings), "manager-settings.json");
  EXPECT_EQ(files::dirName(settings), layout::stateDir());
  EXPECT_EQ(files::baseName(home.path()), "Local");
}

// Two writers of one file at once: each must put a whole version in place, never the other's
// half-written temporary file, and a reader only ever sees whole versions.
TEST(WindowsFiles, ConcurrentAtomicWritersNeverTearTheFile) {
  TempFolder dir;
  const std::string path = dir.file("gateway.json");
  const std::string a(128 * 1024, 'a');
  const std::string b(128 * 1024, 'b');
  ASSERT_TRUE(files::writeFileAtomic(path, a));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 60; ++i) {
      if (!files::writeFileAtomic(path, content)) ++failures;
    }
  };
  std::thread reader([&] {
    while (!stop) {
      auto now = files::readFile(path);
      if (now && *now != a && *now != b) ++torn;
    }
  });
  std::thread w1(writer, a);
  std::thread w2(writer, b);
  w1.join();
  w2.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  auto last = files::readFile(path);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == a || *last == b);
  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(wide(dir.path()))) {
    leftovers += e.path().filename() != L"gateway.json";
  }
  EXPECT_EQ(leftovers, 0) << "no temporary file is left behind";
}

}  // namespace
}  // namespace kestrava
