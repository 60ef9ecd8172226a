// Publishing the server's panel and proxy on the test host with the gateway installed by the
// product's own install: what each exposure change writes into the server's configuration, the
// engine restarted with exactly those flags, which firewall rules it adds, the proxy host
// remembered across calls, and changes that run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/json.h"
#include "remote/exposure.h"
#include "remote/reach.h"
#include "remote/server_config.h"
#include "remote/service.h"
#include "remote/status.h"
#include "ssh/known_hosts.h"
#include "ssh/runner.h"
#include "ssh/session.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/server_firewall.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using kestrava::testing::DistributionStandin;
using kestrava::testing::firewallCalls;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;
using kestrava::testing::useFirewall;
using Strings = std::vector<std::string>;

class RemoteExposureTest : public ::testing::Test {
 protected:
  RemoteExposureTest() {
    EXPECT_TRUE(ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}}));
    dist().control(Json::object());
  }
  ~RemoteExposureTest() override { ssh::sshDisconnect(s); }

  DistributionStandin& dist() { return srv.distribution(); }

  void connect(const std::string& user = "SUDO_NOPASS_USER",
               const std::string& password = "SUDO_NOPASS_PASSWORD") {
    auto r =
        ssh::sshConnectCore(s, srv.addr(), 22, srv.value(user), srv.value(password), "", false);
    ASSERT_TRUE(r.ok) << r.message;
  }
  // Connects with root rights; the first test of the program installs the gateway.
  void connectInstalled() {
    connect();
    if (srv.exec("systemctl is-active kestrava") == "active\n") return;
    auto r = remoteInstall(s, dist().host());
    ASSERT_TRUE(r.ok) << r.message << "\n" << r.output;
  }

  // Writes the starting configuration (the engine restarts with it) and a fresh firewall (ufw,
  // active).
  void start(local::GatewayConfig cfg) {
    cfg.panelPort = cfg.panelPort == 0 ? 8443 : cfg.panelPort;
    auto r = remoteSetConfig(s, cfg);
    ASSERT_TRUE(r.ok) << r.message << r.output;
    useFirewall(srv, "ufw-active");
  }

  static local::GatewayConfig loopbackStart() {
    local::GatewayConfig c;
    c.panelHost = "127.0.0.1";
    c.panelPort = 8443;
    c.proxyHost = "127.0.0.1";
    c.panelAllowCIDR = "203.0.113.0/24";
    c.nativeInbound = true;
    return c;
  }

  // A JSON file of the server's data folder.
  Json serverFile(const std::string& name) {
    return Json::parse(srv.exec("cat /opt/kestrava/data/" + name), nullptr, false);
  }
  // The JSON copy on the server.
  local::GatewayConfig serverConfig() {
    auto cfg = local::decodeGatewayConfig(serverFile("manager-gateway.json"));
    EXPECT_TRUE(cfg.has_value());
    return cfg.value_or(local::GatewayConfig{});
  }
  // The arguments the engine runs with after the last restart. It records them before its
  // panel listens, which may be after the restart returned.
  Strings engineArgs() {
    for (int i = 0; i < 100 && !remoteStatus(s).panelActive; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return srv.engineArgv();
  }

  SshTestServer& srv = SshTestServer::get({.distribution = true, .booted = true});
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  ssh::sshSession s;
};

// The value that follows `flag` on a command line; empty when the flag is absent.
std::string flagValue(const Strings& args, const std::string& flag) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return "";
}

TEST_F(RemoteExposureTest, EveryChoiceFromLoopbackAndBack) {
  const std::string ip = srv.addr();
  const std::string url = "https://" + ip + ":8443";
  const std::string panelWarning =
      "CẢNH BÁO: panel mở công khai — hãy đặt mật khẩu admin thật mạnh. Chứng chỉ tự ký nên trình "
      "duyệt sẽ cảnh báo lần đầu. ";
  const std::string reminder = " Đừng quên tường lửa nhà cung cấp (Security Group).";
  struct Row {
    bool panel;
    bool proxy;
    std::string panelHost;
    std::string allow;
    std::string proxyHost;
    std::string connectHost;
    Strings rules;  // the ufw calls that opened ports
    std::string message;
  };
  const std::vector<Row> rows = {
      {true, true, "0.0.0.0", "203.0.113.0/24", "0.0.0.0", ip,
       Strings{"ufw allow 8443/tcp", "ufw allow 20000:30000/tcp"},
       "Đã public bảng điều khiển + proxy ra Internet tại " + ip + " (panel: " + url +
           "). CẢNH BÁO: panel mở công khai — bất kỳ ai biết địa chỉ đều thấy trang đăng nhập, hãy "
           "đặt mật khẩu admin thật mạnh. Chứng chỉ tự ký nên trình duyệt sẽ cảnh báo lần đầu. Đã "
           "mở cổng panel 8443 và dải proxy 20000–30000 bằng ufw." +
           reminder},
      {true, false, "0.0.0.0", "203.0.113.0/24", "127.0.0.1", ip, Strings{"ufw allow 8443/tcp"},
       "Đã public bảng điều khiển ra Internet tại " + url +
           ". Proxy vẫn ở loopback (chỉ vào qua SSH tunnel). " + panelWarning +
           "Đã mở cổng panel 8443 bằng ufw." + reminder},
      {false, true, "127.0.0.1", "", "0.0.0.0", ip, Strings{"ufw allow 20000:30000/tcp"},
       "Đã public dải cổng proxy 20000–30000 ra Internet (quảng bá " + ip +
           "). Bảng điều khiển vẫn ở loopback (chỉ vào qua SSH tunnel). Đã mở dải proxy "
           "20000–30000 bằng ufw." +
           reminder},
      {false, false, "127.0.0.1", "", "127.0.0.1", "", Strings{},
       "Đã tắt public — bảng điều khiển về loopback (chỉ vào qua SSH tunnel) và proxy không còn "
       "phơi ra Internet. Nếu trước đó đã mở cổng trên tường lửa, bạn có thể đóng lại thủ công. "},
  };
  connectInstalled();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.panel) + std::to_string(row.proxy));
    start(loopbackStart());
    auto r = remoteSetExposure(s, row.panel, row.proxy, dist().host());
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, row.message);
    EXPECT_EQ(r.enabled, row.panel || row.proxy);
    EXPECT_EQ(r.publicIP, row.panel || row.proxy ? ip : "");
    EXPECT_EQ(r.panelPort, 8443);
    EXPECT_EQ(r.url, row.panel ? url : "");

    auto cfg = serverConfig();
    EXPECT_EQ(cfg.panelHost, row.panelHost);
    EXPECT_EQ(cfg.panelAllowCIDR, row.allow);
    EXPECT_EQ(cfg.proxyHost, row.proxyHost);
    EXPECT_EQ(cfg.connectHost, row.connectHost);
    EXPECT_TRUE(cfg.nativeInbound);  // what the change does not concern stays as it was
    Strings args = {"/opt/kestrava/bin/kestrava",
                    "-data",
                    "/opt/kestrava/data",
                    "-mihomo",
                    "/opt/kestrava/bin/mihomo",
                    "-panel",
                    row.panelHost + ":8443",
                    "-proxy-host",
                    row.proxyHost};
    if (!row.connectHost.empty()) args.insert(args.end(), {"-connect-host", row.connectHost});
    if (!row.allow.empty()) args.insert(args.end(), {"-panel-allow-cidr", row.allow});
    args.push_back("-native-inbound");
    EXPECT_EQ(engineArgs(), args);
    // The restarted engine's panel answers from here exactly when it was published.
    EXPECT_EQ(remoteCheckReach(s, 8443, dist().host()).reachable, row.panel);
    Strings opened;
    for (const auto& c : firewallCalls(srv)) {
      if (c.rfind("ufw allow", 0) == 0) opened.push_back(c);
    }
    EXPECT_EQ(opened, row.rules);

    auto back = remoteSetExposure(s, false, false, dist().host());
    EXPECT_TRUE(back.ok);
    auto restored = serverConfig();
    auto expected = loopbackStart();
    expected.panelAllowCIDR.clear();
    EXPECT_EQ(restored, expected);
    EXPECT_EQ(firewallCalls(srv).size(), row.panel || row.proxy ? 1 + row.rules.size() : 0);
  }
}

TEST_F(RemoteExposureTest, RememberedProxyHost) {
  connectInstalled();
  auto proxyHost = [&] { return serverConfig().proxyHost; };
  auto cfg = loopbackStart();
  cfg.proxyHost = "localhost";
  start(cfg);
  ASSERT_TRUE(remoteSetExposure(s, false, true, dist().host()).ok);
  EXPECT_EQ(proxyHost(), "0.0.0.0");
  ASSERT_TRUE(remoteSetExposure(s, true, true, dist().host()).ok);  // nothing new to remember
  ASSERT_TRUE(remoteSetExposure(s, false, false, dist().host()).ok);
  EXPECT_EQ(proxyHost(), "localhost");
  // Consumed: the next private proxy falls back to 127.0.0.1.
  ASSERT_TRUE(remoteSetExposure(s, false, false, dist().host()).ok);
  EXPECT_EQ(proxyHost(), "127.0.0.1");

  start(cfg);
  ASSERT_TRUE(remoteSetExposure(s, false, true, dist().host()).ok);
  connect();  // a new connection remembers nothing
  ASSERT_TRUE(remoteSetExposure(s, false, false, dist().host()).ok);
  EXPECT_EQ(proxyHost(), "127.0.0.1");

  // A write that fails keeps what was remembered for the next try.
  start(cfg);
  ASSERT_TRUE(remoteSetExposure(s, false, true, dist().host()).ok);
  const std::string dropIns = "/etc/systemd/system/kestrava.service.d";
  srv.exec("mount -t tmpfs -o ro none " + dropIns);
  EXPECT_FALSE(remoteSetExposure(s, false, false, dist().host()).ok);
  srv.exec("umount " + dropIns);
  ASSERT_TRUE(remoteSetExposure(s, false, false, dist().host()).ok);
  EXPECT_EQ(proxyHost(), "localhost");

  // A public proxy with nothing remembered becomes 127.0.0.1 when only the panel stays public.
  cfg.proxyHost = "0.0.0.0";
  start(cfg);
  ASSERT_TRUE(remoteSetExposure(s, true, false, dist().host()).ok);
  EXPECT_EQ(proxyHost(), "127.0.0.1");
}

// A publish whose firewall step fails is not reported as done, and says which step failed.
TEST_F(RemoteExposureTest, PublishWhoseFirewallStepFailsSaysSo) {
  connectInstalled();
  start(loopbackStart());
  useFirewall(srv, "none");
  auto r = remotePublishPanel(s, {"public", ""}, dist().host());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("Tuy nhiên bước mở tường lửa trên VPS thất bại: "), std::string::npos)
      << r.message;
  EXPECT_EQ(serverConfig().panelHost, "0.0.0.0");  // the configuration step itself went through
  start(loopbackStart());
}

// A configuration copy that cannot be read back stops every change of it: writing the defaults
// in its place would replace the server's real settings.
TEST_F(RemoteExposureTest, AnUnusableCopyChangesNothing) {
  connectInstalled();
  start(loopbackStart());
  const std::string copy = "/opt/kestrava/data/manager-gateway.json";
  const std::string dropIn = srv.exec("cat /etc/systemd/system/kestrava.service.d/override.conf");
  for (const std::string& damage : {"printf '{\"panelPort\": 94' > ", ": > "}) {
    SCOPED_TRACE(damage);
    srv.exec(damage + copy);
    const std::string damaged = srv.exec("cat " + copy);
    auto exposure = remoteSetExposure(s, true, true, dist().host());
    EXPECT_FALSE(exposure.ok);
    EXPECT_EQ(exposure.message.rfind("Không đọc được cấu hình hiện tại trên VPS (", 0), 0u)
        << exposure.message;
    EXPECT_FALSE(remotePublishPanel(s, {"public", ""}, dist().host()).ok);
    EXPECT_FALSE(remoteUnpublishPanel(s).ok);
    EXPECT_EQ(srv.exec("cat " + copy), damaged);
    EXPECT_EQ(srv.exec("cat /etc/systemd/system/kestrava.service.d/override.conf"), dropIn);
    // The page is still shown something to start from.
    EXPECT_TRUE(remoteGetConfig(s).ok);
  }
  EXPECT_EQ(firewallCalls(srv), Strings{});
  start(loopbackStart());
}

TEST_F(RemoteExposureTest, PublishAndUnpublish) {
  connectInstalled();
  start(loopbackStart());
  const auto before = serverConfig();
  for (const auto& [req, message] : std::vector<std::pair<PublishRequest, std::string>>{
           {{"restricted", " , ,  "},
            "Chế độ giới hạn cần ít nhất một IP/CIDR. Dùng \"Thêm IP của tôi\" để lấy IP hiện "
            "tại."},
           {{"Public", ""}, "Chế độ không hợp lệ (public hoặc restricted)."},
       }) {
    auto r = remotePublishPanel(s, req, dist().host());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, message);
  }
  auto bad = remotePublishPanel(s, {"restricted", "203.0.113.7, 10.0.0.0/99"}, dist().host());
  EXPECT_EQ(bad.message.rfind("Danh sách IP không hợp lệ: ", 0), 0u) << bad.message;
  EXPECT_EQ(serverConfig(), before);
  EXPECT_EQ(firewallCalls(srv), Strings{});

  auto restricted =
      remotePublishPanel(s, {"restricted", " 203.0.113.7 ,198.51.100.0/24,"}, dist().host());
  EXPECT_TRUE(restricted.ok) << restricted.message;
  EXPECT_EQ(restricted.message,
            "Đã công khai panel trên cổng 8443. Truy cập: https://" + srv.addr() +
                ":8443 — chỉ các IP trong danh sách mới vào được. Chứng chỉ tự ký nên trình duyệt "
                "sẽ cảnh báo lần đầu. Đã mở cổng 8443 bằng ufw. Đừng quên tường lửa nhà cung cấp "
                "(Security Group).");
  EXPECT_EQ(restricted.output, "ufw allow 8443/tcp\nRule added\nRule added (v6)");
  auto cfg = serverConfig();
  EXPECT_EQ(cfg.panelHost, "0.0.0.0");
  EXPECT_EQ(cfg.panelAllowCIDR, "203.0.113.7,198.51.100.0/24");
  EXPECT_EQ(cfg.connectHost, srv.addr());
  EXPECT_EQ(cfg.proxyHost, "127.0.0.1");

  // Without an answer from the IP echo the panel is still published, the address kept.
  dist().control({{"ip", ""}});
  auto open = remotePublishPanel(s, {"public", "ignored"}, dist().host());
  EXPECT_TRUE(open.ok);
  EXPECT_EQ(open.message.find("Truy cập"), std::string::npos);
  EXPECT_NE(open.message.find("CẢNH BÁO: panel mở cho toàn bộ internet"), std::string::npos);
  cfg = serverConfig();
  EXPECT_EQ(cfg.panelAllowCIDR, "");
  EXPECT_EQ(cfg.connectHost, srv.addr());

  auto exposure = remoteSetExposure(s, true, true, dist().host());
  EXPECT_FALSE(exposure.ok);
  EXPECT_EQ(exposure.message,
            "Không lấy được IP công khai của VPS (Không lấy được IP công khai của VPS (kiểm tra "
            "kết nối mạng ra ngoài của VPS).). Chưa thay đổi phơi bày.");
  EXPECT_EQ(serverConfig(), cfg);

  auto unpublished = remoteUnpublishPanel(s);
  EXPECT_TRUE(unpublished.ok);
  EXPECT_EQ(unpublished.message,
            "Đã thu hồi panel về loopback — chỉ truy cập được qua SSH tunnel của Manager. Nếu "
            "trước đó đã mở cổng panel trên tường lửa, bạn nên đóng lại.");
  cfg = serverConfig();
  EXPECT_EQ(cfg.panelHost, "127.0.0.1");
  EXPECT_EQ(cfg.connectHost, "");
  EXPECT_EQ(cfg.panelAllowCIDR, "");
  EXPECT_EQ(cfg.proxyHost, "127.0.0.1");
}

TEST_F(RemoteExposureTest, OpenPublicPanel) {
  connectInstalled();
  auto cfg = loopbackStart();
  cfg.panelPort = 9443;
  cfg.connectHost = "203.0.113.5";
  start(cfg);
  std::vector<std::string> opened;
  auto record = [&](const std::string& url) { opened.push_back(url); };
  auto r = remoteOpenPanelPublic(s, dist().host(), record);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message,
            "Đã mở panel công khai: https://203.0.113.5:9443 — chấp nhận cảnh báo chứng "
            "chỉ tự ký khi trình duyệt hỏi.");
  cfg.connectHost = "";
  start(cfg);
  dist().control({{"ip", "::ffff:{{CALLER}}\n"}});
  EXPECT_TRUE(remoteOpenPanelPublic(s, dist().host(), record).ok);
  EXPECT_EQ(opened,
            (Strings{"https://203.0.113.5:9443", "https://[::ffff:" + srv.addr() + "]:9443"}));
  dist().control({{"ip", "2001:db8::1\n"}});
  auto none = remoteOpenPanelPublic(s, dist().host(), record);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(
      none.message.rfind("Không xác định được IP công khai của VPS: VPS trả về địa chỉ IPv6", 0),
      0u);
  EXPECT_EQ(opened.size(), 2u);
}

// The read, change and write of two changes at once do not interleave: neither undoes the other.
TEST_F(RemoteExposureTest, TwoChangesAtOnceLoseNothing) {
  connectInstalled();
  start(loopbackStart());
  std::thread proxy([&] { EXPECT_TRUE(remoteSetExposure(s, false, true, dist().host()).ok); });
  std::thread panel([&] { EXPECT_TRUE(remotePublishPanel(s, {"public", ""}, dist().host()).ok); });
  proxy.join();
  panel.join();
  auto cfg = serverConfig();
  // Publishing the panel keeps the proxy as it finds it; the proxy change in either order leaves
  // it public, and the engine runs with what was written last.
  EXPECT_EQ(cfg.proxyHost, "0.0.0.0");
  EXPECT_EQ(cfg.connectHost, srv.addr());
  auto args = engineArgs();
  EXPECT_EQ(flagValue(args, "-proxy-host"), "0.0.0.0");
  EXPECT_EQ(flagValue(args, "-panel"), cfg.panelHost + ":8443");
  EXPECT_EQ(flagValue(args, "-connect-host"), srv.addr());
}

TEST_F(RemoteExposureTest, WithoutRightsNothingChanges) {
  connectInstalled();
  start(loopbackStart());
  const auto before = serverConfig();
  connect("PLAIN_USER", "PLAIN_PASSWORD");
  auto exposure = remoteSetExposure(s, true, true, dist().host());
  EXPECT_FALSE(exposure.ok);
  EXPECT_EQ(exposure.message, ssh::noPrivMessage);
  EXPECT_EQ(remotePublishPanel(s, {"public", ""}, dist().host()).message, ssh::noPrivMessage);
  EXPECT_EQ(remoteUnpublishPanel(s).message, ssh::noPrivMessage);
  EXPECT_EQ(serverConfig(), before);
  EXPECT_EQ(firewallCalls(srv), Strings{});

  ssh::sshDisconnect(s);
  EXPECT_EQ(remoteSetExposure(s, true, false, dist().host()).message,
            "Không đọc được cấu hình hiện tại: Chưa kết nối SSH.");
  EXPECT_EQ(remoteOpenPanelPublic(s, dist().host(), [](const std::string&) {}).message,
            "Không đọc được cấu hình VPS: Chưa kết nối SSH.");
}

}  // namespace
}  // namespace kestrava::remote
