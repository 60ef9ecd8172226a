// kestrava-bridge.exe under Wine, driven as the Linux bridge tests drive kestrava-bridge:
// settings and gateway.json byte for byte, the Windows engine stand-in started, found and
// stopped, a package fetched from the distribution stand-in over TLS (Schannel) and installed,
// firewall rules through netsh, and an SSH connection to the test server with trust, a
// command, the tunnel and a password remembered through DPAPI.
//
// The whole program runs in private namespaces with a Wine prefix of its own use, so engines,
// ports and image kills meet nothing outside. Wine sets LOCALAPPDATA from its own profile, so
// the manager's root is the prefix's C:\users\<user>\AppData\Local\Kestrava, as on Windows.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/http_client.h"
#include "tests/support/bridge_process.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/panel_test_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

static const bool kSandboxed = kestrava::testing::enterSandbox();

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::readAll;
using testing::writeAll;
namespace fs = std::filesystem;

const char* const kWine = "/usr/lib/wine/wine64";

std::string envOr(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string windowsBin() {
  return envOr("KESTRAVA_WINDOWS_BIN");
}
std::string wineUser() {
  passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr ? pw->pw_name : "root";
}
// The Windows user's local application data, as Linux sees it and as Windows names it.
std::string unixLocalAppData() {
  return envOr("WINEPREFIX") + "/drive_c/users/" + wineUser() + "/AppData/Local";
}
std::string windowsLocalAppData() {
  return "C:\\users\\" + wineUser() + "\\AppData\\Local";
}
// A Linux path on Wine's Z: drive.
std::string onDriveZ(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

void runQuietly(const std::string& command) {
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

class WineBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSandboxed);
    ASSERT_FALSE(windowsBin().empty()) << "KESTRAVA_WINDOWS_BIN names the Windows build's bin/";
    ASSERT_FALSE(envOr("WINEPREFIX").empty());
    fs::remove_all(root());
  }
  // Every Windows process of the prefix ends with the test, engines included.
  void TearDown() override { runQuietly("/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true"); }

  static std::string root() { return unixLocalAppData() + "/Kestrava"; }
  static std::string winRoot() { return windowsLocalAppData() + "\\Kestrava"; }
  static std::unique_ptr<BridgeProcess> bridge(const std::vector<std::string>& env = {}) {
    return std::make_unique<BridgeProcess>(
        env, std::vector<std::string>{kWine, windowsBin() + "/kestrava-bridge.exe"});
  }
  static Json result(BridgeProcess& b, const std::string& method,
                     const Json& args = Json::array()) {
    Json answer = b.call(method, args, std::chrono::seconds(60));
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  }
};

TEST_F(WineBridge, AnswersTheSameMethodsInPlainLines) {
  BridgeProcess linux;
  auto win = bridge();
  Json methods = result(*win, "$methods");
  EXPECT_EQ(methods, linux.call("$methods")["result"]);
  EXPECT_GT(methods.size(), 50u);
  EXPECT_EQ(win->closeAndWait(), 0);

  // Standard output is binary: every line ends in "\n" alone, as on Linux.
  std::string command = "printf '%s\\n' '{\"id\":1,\"method\":\"GetGatewayConfig\"}' | " +
                        std::string(kWine) + " '" + windowsBin() + "/kestrava-bridge.exe'";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) bytes.append(buf, n);
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(bytes.find('\r'), std::string::npos) << bytes;
  EXPECT_EQ(bytes.substr(0, 8), "{\"id\":1,");
  EXPECT_EQ(bytes.back(), '\n');
}

TEST_F(WineBridge, SettingsAndGatewayConfigAreWrittenByteForByte) {
  auto b = bridge();
  Json config = result(*b, "GetConfig");
  EXPECT_EQ(config["dataDir"], winRoot() + "\\data");
  EXPECT_EQ(config["binaryPath"], winRoot() + "\\bin\\kestrava.exe");
  EXPECT_EQ(config["installDir"], onDriveZ(windowsBin()));

  Json saved = result(
      *b, "SetGatewayConfig",
      {{{"PanelHost", "::1"}, {"panelPort", 9443}, {"panelAllowCIDR", " 10.0.0.0/8 ,,1.2.3.4"}}});
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(readAll(root() + "/config/gateway.json"),
            "{\n  \"panelHost\": \"::1\",\n  \"panelPort\": 9443,\n  \"proxyHost\": "
            "\"127.0.0.1\",\n  \"connectHost\": \"\",\n  \"panelAllowCIDR\": "
            "\"10.0.0.0/8,1.2.3.4\",\n  \"nativeInbound\": false,\n  \"tlsCertFile\": \"\",\n  "
            "\"tlsKeyFile\": \"\",\n  \"lanPublic\": false\n}");
  EXPECT_EQ(b->call("SetExposePrefs", {false, true})["result"], Json(nullptr));
  EXPECT_EQ(b->call("SetBinaryPath", {"  C:\\Tools\\kestrava.exe  "})["result"], Json(nullptr));
  EXPECT_EQ(readAll(root() + "/manager/manager-settings.json"),
            "{\n  \"binaryPath\": \"C:\\\\Tools\\\\kestrava.exe\",\n  \"expose\": {\n    "
            "\"panelPublic\": false,\n    \"proxyPublic\": true\n  }\n}");
  EXPECT_EQ(result(*b, "GetConfig")["panelURL"], "https://[::1]:9443");
  EXPECT_EQ(b->closeAndWait(), 0);

  auto again = bridge();
  EXPECT_EQ(result(*again, "GetGatewayConfig")["panelPort"], 9443);
  EXPECT_EQ(result(*again, "GetExposePrefs"),
            (Json{{"panelPublic", false}, {"proxyPublic", true}}));
  for (const auto& e : fs::directory_iterator(root() + "/config")) {
    EXPECT_EQ(e.path().filename(), "gateway.json") << "no temporary file is left behind";
  }
}

TEST_F(WineBridge, LocalEngineStandInStartsIsFoundAndStops) {
  fs::create_directories(root() + "/bin");
  for (const char* exe : {"kestrava.exe", "mihomo.exe"}) {
    fs::copy_file(windowsBin() + "/" + exe, root() + "/bin/" + exe);
  }
  int port = testing::freeTcpPort();
  writeAll(root() + "/config/gateway.json",
           R"({"panelHost":"0.0.0.0","panelPort":)" + std::to_string(port) + "}");
  writeAll(root() + "/data/mihomo-ports", "");

  auto b = bridge();
  EXPECT_EQ(result(*b, "GetStatus")["state"], "stopped");
  EXPECT_EQ(result(*b, "Start"), (Json{{"ok", true}, {"message", "Đã khởi động dịch vụ."}}));
  Json running = result(*b, "GetStatus");
  EXPECT_EQ(running["state"], "running") << running.dump();
  EXPECT_EQ(running["appVersion"], "1.4.2");
  EXPECT_EQ(running["panelURL"], "https://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(running["binaryPath"], winRoot() + "\\bin\\kestrava.exe");
  int pid = std::atoi(readAll(root() + "/manager/kestrava.pid").c_str());
  EXPECT_GT(pid, 0);
  Json ports = result(*b, "CheckPorts");
  EXPECT_EQ(ports["pid"], pid);
  for (const auto& row : ports["ports"]) EXPECT_EQ(row["listening"], true) << row.dump();
  Json password = result(*b, "GetInitialPassword");
  EXPECT_EQ(password["available"], true);
  EXPECT_EQ(password["password"], readAll(root() + "/data/initial-admin-password.txt"));

  // A manager started afresh finds the engine and stops it, mihomo included, by its PID.
  EXPECT_EQ(b->closeAndWait(), 0);
  b = bridge();
  EXPECT_EQ(result(*b, "GetStatus")["state"], "running");
  EXPECT_EQ(result(*b, "Stop"), (Json{{"ok", true}, {"message", "Đã dừng dịch vụ."}}));
  EXPECT_FALSE(fs::exists(root() + "/manager/kestrava.pid"));
  EXPECT_EQ(result(*b, "GetStatus")["state"], "stopped");
  for (const auto& row : result(*b, "CheckPorts")["ports"]) {
    EXPECT_EQ(row["listening"], false) << row.dump();
  }

  // Clean ends engines by image name, whoever started them.
  EXPECT_EQ(result(*b, "Start")["ok"], true);
  EXPECT_EQ(result(*b, "Clean"),
            (Json{{"ok", true}, {"message", "Đã dọn dẹp: kill kestrava + mihomo."}}));
  EXPECT_EQ(result(*b, "GetStatus")["state"], "stopped");
}

TEST_F(WineBridge, PackageIsDownloadedOverTlsAndInstalled) {
  testing::DistributionStandin dist;
  testing::TempDir work;
  std::string engine = readAll(windowsBin() + "/kestrava.exe");
  testing::writeZip(
      work.path() + "/package.zip",
      {{"kestrava.exe", engine}, {"mihomo.exe", readAll(windowsBin() + "/mihomo.exe")}});
  dist.usePackage(work.path() + "/package.zip");
  testing::pointManagerAt(unixLocalAppData(), dist, testing::freeTcpPort());
  // Checked against a CA file of its own, curl's Schannel back end matches a certificate's DNS
  // names only, never its IP addresses; the stand-in's certificate also names localhost.
  std::string host = "localhost:" + dist.host().substr(dist.host().rfind(':') + 1);
  writeAll(root() + "/manager/manager-settings.json",
           Json{{"binaryPath", ""}, {"distributionHost", host}}.dump(2));
  std::string package = "https://" + host + "/packages/kestrava-windows-amd64.zip";
  auto b = bridge({"SSL_CERT_FILE=" + onDriveZ(dist.caFile())});
  dist.control({{"digest", "wrong"}, {"url", package}});
  EXPECT_EQ(result(*b, "EnsureResources")["message"],
            "SHA256 không khớp — tệp tải về có thể bị hỏng hoặc bị can thiệp.");
  dist.control({{"url", package}});
  Json good = result(*b, "EnsureResources");
  EXPECT_EQ(good, (Json{{"ok", true},
                        {"message", "Đã tải và cài đặt tài nguyên vào " + winRoot() + "\\bin."}}));
  EXPECT_TRUE(readAll(root() + "/bin/kestrava.exe") == engine)
      << "the installed engine is the packaged one";
  EXPECT_TRUE(fs::exists(root() + "/bin/mihomo.exe"));
  EXPECT_FALSE(fs::exists(root() + "/bin/download.zip.part"));
  bool done = false;
  for (const auto& e : b->events()) done = done || e["data"].value("phase", "") == "done";
  EXPECT_TRUE(done);
  EXPECT_EQ(result(*b, "GetResourceState")["ready"], true);
}

// The product runs netsh from the system folder only, and Wine's own accepts anything and prints
// nothing; the prefix is ours, so a recording stand-in takes its place for one test.
class SystemNetsh {
 public:
  SystemNetsh() : saved_(readAll(path())) {
    fs::remove_all(state());
    fs::copy_file(windowsBin() + "/netsh.exe", path(), fs::copy_options::overwrite_existing);
  }
  ~SystemNetsh() {
    writeAll(path(), saved_);
    fs::remove_all(state());
  }
  SystemNetsh(const SystemNetsh&) = delete;
  SystemNetsh& operator=(const SystemNetsh&) = delete;
  static std::string state() { return system32() + "/netsh-state"; }

 private:
  static std::string system32() { return envOr("WINEPREFIX") + "/drive_c/windows/system32"; }
  static std::string path() { return system32() + "/netsh.exe"; }
  std::string saved_;
};

TEST_F(WineBridge, FirewallRulesGoThroughTheSystemNetsh) {
  SystemNetsh netsh;
  // For programs in the system folder Wine prefers its built-in ones to the files there.
  auto b = bridge({"WINEDLLOVERRIDES=mscoree,mshtml=;netsh.exe=n"});
  EXPECT_EQ(result(*b, "GetFirewallStatus")["rulesPresent"], false);
  EXPECT_EQ(result(*b, "OpenFirewall"),
            (Json{{"ok", true},
                  {"message",
                   "Đã thêm quy tắc tường lửa cho Kestrava. Máy khác trong mạng có "
                   "thể kết nối tới proxy."}}));
  // Names with blanks and Windows paths arrive as whole arguments.
  EXPECT_EQ(readAll(netsh.state() + "/rules"), "Kestrava Gateway\t" + winRoot() +
                                                   "\\bin\\kestrava.exe\nKestrava mihomo\t" +
                                                   winRoot() + "\\bin\\mihomo.exe\n");
  EXPECT_EQ(result(*b, "GetFirewallStatus")["rulesPresent"], true);

  writeAll(netsh.state() + "/deny", "");
  Json refused = result(*b, "OpenFirewall");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["message"].get<std::string>().find("requires elevation"), std::string::npos)
      << refused.dump();
  EXPECT_EQ(result(*b, "GetFirewallStatus")["rulesPresent"], false);
}

TEST_F(WineBridge, SshTrustCommandTunnelAndRememberedPassword) {
  auto& srv = testing::SshTestServer::get();
  testing::PanelTestServer panel(srv.listenInside(8443));
  Json connectArgs = {srv.addr(), 0, "", srv.value("ROOT_PASSWORD"), true};
  {
    auto b = bridge();
    EXPECT_EQ(result(*b, "SSHConnect", connectArgs), (Json{{"ok", false},
                                                           {"message", "NEEDS_TRUST"},
                                                           {"output", srv.fingerprint()},
                                                           {"kind", "needsTrust"}}));
    EXPECT_EQ(result(*b, "SSHTrust")["ok"], true);
    Json ok = result(*b, "SSHConnect", connectArgs);
    EXPECT_EQ(ok["ok"], true) << ok.dump();
    // A command over the connection: the status probe, run as root.
    Json status = result(*b, "RemoteStatus");
    EXPECT_EQ(status["reachable"], true) << status.dump();
    EXPECT_EQ(status["isRoot"], true);
    EXPECT_EQ(status["privileged"], true);

    Json tunnel = result(*b, "RemoteOpenPanel");
    EXPECT_EQ(tunnel["ok"], true) << tunnel.dump();
    http::Client browser(http::ClientOptions{.verifyTLS = false, .proxyFromEnv = false});
    auto page = browser.get("https://127.0.0.1:18443/panel", 1 << 16);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->body, "panel:/panel");
    EXPECT_EQ(b->closeAndWait(), 0);
  }
  // The password was kept DPAPI-protected; a new manager connects with it.
  std::string creds = readAll(root() + "/manager/ssh-creds.json");
  EXPECT_NE(creds.find("\"user\""), std::string::npos) << creds;
  EXPECT_EQ(creds.find(srv.value("ROOT_PASSWORD")), std::string::npos);
  auto b = bridge();
  EXPECT_EQ(result(*b, "SSHSavedCreds"), (Json{{"host", srv.addr()},
                                               {"port", 22},
                                               {"user", "root"},
                                               {"remembered", true},
                                               {"auth", "password"},
                                               {"keyPath", ""}}));
  Json again = result(*b, "SSHConnectSaved");
  EXPECT_EQ(again["ok"], true) << again.dump();
}

}  // namespace
}  // namespace kestrava
