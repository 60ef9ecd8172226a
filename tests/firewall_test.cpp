// Firewall rules through a stand-in netsh on PATH that keeps rules and records every run, so
// the real argument lists, the output parsing and the delete-then-add order are exercised.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/app.h"
#include "platform/layout.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::readAll;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeAll;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kGatewayRule = "Kestrava Gateway";
const std::string kMihomoRule = "Kestrava mihomo";
const std::string kLoopbackMessage =
    "Proxy đang chạy trên 127.0.0.1 (chỉ máy này). Chưa cần mở tường lửa — chọn IP LAN để chia sẻ "
    "cho máy khác.";
const std::string kMissingMessage =
    "Proxy đang mở ngoài loopback nhưng chưa có quy tắc tường lửa. Nhấn \"Mở tường lửa\" hoặc chạy "
    "lệnh bên dưới bằng quyền quản trị.";
const std::string kPresentMessage =
    "Đã có quy tắc tường lửa cho Kestrava — máy khác trong mạng có thể kết nối.";
const std::string kFailurePrefix =
    "Không thêm được quy tắc tường lửa (có thể cần chạy Manager bằng quyền quản trị). Bạn vẫn có "
    "thể chạy thủ công lệnh hiển thị bên dưới. Chi tiết: ";

class Firewall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools());
    fs::copy_file(std::string(KESTRAVA_SOURCE_DIR) + "/testenv/netsh/netsh", tools() + "/netsh");
    fs::create_directories(fs::path(engine()).parent_path());
    writeAll(engine(), "");
    ASSERT_TRUE(app.SetBinaryPath(engine()));
  }

  // The engine lives under folders with blanks, as under Program Files.
  std::string engine() const { return root.file("Program Files/Kestrava App/kestrava.exe"); }
  std::string mihomo() const { return root.file("Program Files/Kestrava App/mihomo.exe"); }
  std::string tools() const { return root.file("tools"); }
  std::string state() const { return tools() + "/netsh-state"; }

  void gateway(const std::string& panelHost, const std::string& proxyHost) {
    local::GatewayConfig cfg = app.GetGatewayConfig();
    cfg.panelHost = panelHost;
    cfg.proxyHost = proxyHost;
    ASSERT_TRUE(app.SetGatewayConfig(cfg).ok);
  }
  std::vector<std::string> rules() const {
    std::vector<std::string> out;
    std::istringstream in(readAll(state() + "/rules"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Every netsh run so far, each as its argument list; the log is emptied.
  std::vector<Args> takeCalls() {
    std::vector<Args> calls;
    std::istringstream in(readAll(state() + "/calls"));
    for (std::string count; std::getline(in, count);) {
      Args args(std::stoul(count));
      for (auto& a : args) std::getline(in, a);
      calls.push_back(args);
    }
    fs::remove(state() + "/calls");
    return calls;
  }
  static Args show(const std::string& name) {
    return {"advfirewall", "firewall", "show", "rule", "name=" + name};
  }

  TempDir root;
  ScopedEnv appData{"LOCALAPPDATA", root.path()};
  ScopedEnv path{"PATH", root.file("tools") + ":" + layout::env("PATH")};
  app::App app;
};

TEST_F(Firewall, LoopbackNeedsNoRulesButStatusStillReadsThem) {
  auto before = app.GetFirewallStatus();
  EXPECT_TRUE(before.supported);
  EXPECT_FALSE(before.needed);
  EXPECT_FALSE(before.rulesPresent);
  EXPECT_EQ(before.proxyHost, "127.0.0.1");
  EXPECT_EQ(before.message, kLoopbackMessage);
  EXPECT_EQ(before.commands,
            (std::vector<std::string>{
                "netsh advfirewall firewall add rule name=\"Kestrava Gateway\" dir=in "
                "action=allow program=\"" +
                    engine() + "\" enable=yes",
                "netsh advfirewall firewall add rule name=\"Kestrava mihomo\" dir=in "
                "action=allow program=\"" +
                    mihomo() + "\" enable=yes"}));
  EXPECT_EQ(takeCalls(), std::vector<Args>{show(kGatewayRule)})
      << "a missing gateway rule must end the test";

  ASSERT_EQ(
      app.OpenFirewall().message,
      "Đã thêm quy tắc tường lửa cho Kestrava. Máy khác trong mạng có thể kết nối tới proxy.");
  auto after = app.GetFirewallStatus();
  EXPECT_FALSE(after.needed);
  EXPECT_TRUE(after.rulesPresent);
  EXPECT_EQ(after.message, kLoopbackMessage);
  std::vector<std::string> keys;
  const Json encoded = Json(after);
  for (const auto& [k, v] : encoded.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "needed", "rulesPresent", "proxyHost",
                                            "commands", "message"}));
}

TEST_F(Firewall, ApplyingDeletesThenAddsSoTwiceLeavesOneRuleEach) {
  gateway("0.0.0.0", "127.0.0.1");
  auto status = app.GetFirewallStatus();
  EXPECT_TRUE(status.needed);
  EXPECT_EQ(status.message, kMissingMessage);
  takeCalls();

  ASSERT_TRUE(app.OpenFirewall().ok);
  auto expectedRun =
      std::vector<Args>{{"advfirewall", "firewall", "delete", "rule", "name=" + kGatewayRule},
                        {"advfirewall", "firewall", "add", "rule", "name=" + kGatewayRule, "dir=in",
                         "action=allow", "program=" + engine(), "enable=yes"},
                        {"advfirewall", "firewall", "delete", "rule", "name=" + kMihomoRule},
                        {"advfirewall", "firewall", "add", "rule", "name=" + kMihomoRule, "dir=in",
                         "action=allow", "program=" + mihomo(), "enable=yes"}};
  EXPECT_EQ(takeCalls(), expectedRun);
  ASSERT_TRUE(app.OpenFirewall().ok);
  EXPECT_EQ(rules(), (std::vector<std::string>{kGatewayRule + "\t" + engine(),
                                               kMihomoRule + "\t" + mihomo()}));
  auto present = app.GetFirewallStatus();
  EXPECT_TRUE(present.rulesPresent);
  EXPECT_EQ(present.message, kPresentMessage);
}

TEST_F(Firewall, OnlyTheMihomoRuleMeansMissingAfterOneRun) {
  gateway("192.168.1.5", "192.168.1.5");
  fs::create_directories(state());
  writeAll(state() + "/rules", kMihomoRule + "\t" + mihomo() + "\n");
  auto status = app.GetFirewallStatus();
  EXPECT_TRUE(status.needed);
  EXPECT_FALSE(status.rulesPresent);
  EXPECT_EQ(status.message, kMissingMessage);
  EXPECT_EQ(takeCalls(), std::vector<Args>{show(kGatewayRule)});
}

TEST_F(Firewall, RefusedAddStopsAtTheFirstRule) {
  fs::create_directories(state());
  writeAll(state() + "/deny", "");
  auto r = app.OpenFirewall();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kFailurePrefix + kGatewayRule +
                           ": The requested operation requires elevation (Run as administrator).");
  auto calls = takeCalls();
  ASSERT_EQ(calls.size(), 2u) << "the mihomo rule must not be touched";
  EXPECT_EQ(calls[1][2], "add");
}

TEST_F(Firewall, WithoutNetshRulesReadAsMissingAndApplyingFails) {
  ScopedEnv noTools{"PATH", root.file("empty")};
  auto status = app.GetFirewallStatus();
  EXPECT_FALSE(status.rulesPresent);
  EXPECT_EQ(status.commands.size(), 2u);
  auto r = app.OpenFirewall();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kFailurePrefix + kGatewayRule +
                           ": exec: \"netsh\": executable file not found in $PATH");
}

}  // namespace
}  // namespace kestrava
