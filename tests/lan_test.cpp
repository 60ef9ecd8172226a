// LAN sharing against real interfaces: the program runs in its own network namespace, where
// each test puts up interfaces with chosen addresses (and takes them down again).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_dir.h"

static const bool kSandboxed = kestrava::testing::enterSandbox();

namespace kestrava {
namespace {

using testing::readAll;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeAll;
namespace fs = std::filesystem;

const std::string kSavedSentence = "Đã lưu cấu hình. Khởi động lại dịch vụ để áp dụng.";
const std::string kSelfSignedWarning = " Lưu ý: panel bind ngoài loopback";
const std::string kFirewallReminder =
    " Nhớ mở tường lửa Windows cho các cổng liên quan và bật xác thực cho proxy trước khi chia "
    "sẻ.";

class LanShare : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kSandboxed) << "interfaces must live in a namespace"; }
  void TearDown() override {
    for (const auto& name : ifaces_) run("ip link del '" + name + "'");
  }

  // An interface carrying the given addresses (CIDR form), up unless told otherwise.
  void iface(const std::string& name, const std::vector<std::string>& addrs, bool up = true) {
    ASSERT_TRUE(run("ip link add '" + name + "' type bridge"));
    ifaces_.push_back(name);
    for (const auto& a : addrs) {
      ASSERT_TRUE(run("ip addr add " + a + " dev '" + name + "'"));
    }
    if (up) {
      ASSERT_TRUE(run("ip link set '" + name + "' up"));
    }
  }
  void gatewayFile(const std::string& json) {
    fs::create_directories(root.file("Kestrava/config"));
    writeAll(gatewayPath(), json);
  }
  std::string gatewayPath() const { return root.file("Kestrava/config/gateway.json"); }

  static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

  TempDir root;
  ScopedEnv appData{"LOCALAPPDATA", root.path()};

 private:
  std::vector<std::string> ifaces_;
};

TEST_F(LanShare, ListsPrivateFirstInTextOrderAndSharesOnTheFirst) {
  iface("Wi-Fi", {"192.168.1.5/24", "192.168.1.10/24", "169.254.7.7/16", "fd00::5/64"});
  iface("VPN", {"10.8.0.2/24"});
  iface("WAN", {"203.0.113.9/24"});
  iface("Down", {"192.168.50.1/24"}, /*up=*/false);
  gatewayFile(R"({"panelPort":9443,"connectHost":"203.0.113.7","panelAllowCIDR":"10.0.0.0/8"})");
  app::App app;

  const Json expected = Json::parse(R"json([
    {"ip":"10.8.0.2","iface":"VPN","label":"10.8.0.2 (VPN)","private":true},
    {"ip":"192.168.1.10","iface":"Wi-Fi","label":"192.168.1.10 (Wi-Fi)","private":true},
    {"ip":"192.168.1.5","iface":"Wi-Fi","label":"192.168.1.5 (Wi-Fi)","private":true},
    {"ip":"203.0.113.9","iface":"WAN","label":"203.0.113.9 (WAN)","private":false}])json");
  EXPECT_EQ(Json(local::lanAddresses()), expected);

  auto on = app.SetLANShare(true);
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.ip, "10.8.0.2");
  const std::string lanSentence =
      "Đã bật chia sẻ trong mạng LAN — panel và proxy sẽ dùng IP 10.8.0.2 (thay cho 127.0.0.1). ";
  EXPECT_EQ(on.message.rfind(lanSentence + kSavedSentence + kSelfSignedWarning, 0), 0u)
      << on.message;
  EXPECT_TRUE(on.message.ends_with(kFirewallReminder)) << on.message;
  EXPECT_EQ(on.config.panelHost, "10.8.0.2");
  EXPECT_EQ(on.config.proxyHost, "10.8.0.2");
  EXPECT_EQ(on.config.connectHost, "10.8.0.2");
  EXPECT_TRUE(on.config.lanPublic);
  EXPECT_EQ(on.config.panelPort, 9443);
  EXPECT_EQ(on.config.panelAllowCIDR, "10.0.0.0/8");
  EXPECT_EQ(Json::parse(readAll(gatewayPath()))["panelHost"], "10.8.0.2");
  EXPECT_EQ(app.GetAdvertisedHost(), "10.8.0.2");

  auto off = app.SetLANShare(false);
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.ip, "");
  EXPECT_EQ(off.message, "Đã tắt chia sẻ LAN — panel và proxy trở lại 127.0.0.1 (chỉ máy này). " +
                             kSavedSentence);
  EXPECT_EQ(off.config.panelHost, "127.0.0.1");
  EXPECT_EQ(off.config.connectHost, "");
  EXPECT_FALSE(off.config.lanPublic);
  Json encoded = Json(off);
  std::vector<std::string> keys;
  for (const auto& [k, v] : encoded.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "message", "ip", "config"}));
}

TEST_F(LanShare, UserConnectHostIsClearedWhenSharingStops) {
  iface("Wi-Fi", {"192.168.1.5/24"});
  gatewayFile(R"({"panelPort":9443,"connectHost":"203.0.113.7"})");
  app::App app;
  EXPECT_EQ(app.GetAdvertisedHost(), "203.0.113.7");
  auto off = app.SetLANShare(false);
  ASSERT_TRUE(off.ok) << off.message;
  EXPECT_EQ(off.config.connectHost, "");
  EXPECT_EQ(app.GetAdvertisedHost(), "192.168.1.5");
}

TEST_F(LanShare, NoUsableAddressLeavesTheFileAlone) {
  iface("Wi-Fi", {"169.254.10.20/16"});
  const std::string before = R"({"panelPort":9443,"connectHost":"0.0.0.0","proxyHost":"0.0.0.0"})";
  gatewayFile(before);
  app::App app;
  EXPECT_TRUE(local::lanAddresses().empty());
  // A stored unspecified connectHost is not an address to advertise.
  EXPECT_EQ(app.GetAdvertisedHost(), "127.0.0.1");

  auto on = app.SetLANShare(true);
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.message,
            "Không tìm thấy địa chỉ IP nội bộ (LAN) trên máy này. Hãy kiểm tra kết nối "
            "Wi\u2011Fi/Ethernet rồi thử lại.");
  EXPECT_EQ(on.ip, "");
  EXPECT_EQ(readAll(gatewayPath()), before);
}

TEST_F(LanShare, AdvertisedHostFallsBackToTheLanAddress) {
  iface("Wi-Fi", {"192.168.1.5/24"});
  gatewayFile(R"({"panelPort":9443,"connectHost":"0.0.0.0","proxyHost":"127.0.0.1"})");
  app::App app;
  EXPECT_EQ(app.GetAdvertisedHost(), "192.168.1.5");
}

TEST_F(LanShare, RefusedSaveReportsItsMessageAndKeepsTheConfiguration) {
  iface("Wi-Fi", {"192.168.1.5/24"});
  const std::string before = R"({"panelPort":9443,"tlsCertFile":"C:\\cert.pem"})";
  gatewayFile(before);
  app::App app;
  local::GatewayConfig current = app.GetGatewayConfig();
  auto on = app.SetLANShare(true);
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.message, "cần cung cấp CẢ chứng chỉ và khóa TLS, hoặc để trống cả hai");
  EXPECT_EQ(on.ip, "");
  EXPECT_EQ(on.config, current);
  EXPECT_EQ(readAll(gatewayPath()), before);
}

}  // namespace
}  // namespace kestrava
