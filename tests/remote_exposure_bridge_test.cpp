// Publishing through kestrava-bridge as the page does it, on the test host with the gateway
// installed by the product and ufw active: the panel and proxy go public on the server's public
// address, the firewall lets them in, the engine restarts with the new flags and its panel
// answers from here, the browser is asked to open it, and turning exposure off takes it all
// back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/bridge_process.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/server_firewall.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::SshTestServer;
using testing::TempDir;
using Strings = std::vector<std::string>;

// One pass from loopback to public and back on a server with a fresh, active ufw. The
// configuration read before publishing is the yardstick at the end, so the steps depend on their
// order.
TEST(RemoteExposureBridge, PublishPanelAndProxyAndTakeThemBack) {
  auto& srv = SshTestServer::get({.distribution = true, .booted = true});
  auto& dist = srv.distribution();
  testing::useFirewall(srv, "ufw-active");
  TempDir root;
  // Both environment paths of the bridge below lead into this new folder, so it starts with no
  // trusted host keys. That is why the first connect further down must answer NEEDS_TRUST.
  testing::pointManagerAt(root.path(), dist, testing::freeTcpPort());
  BridgeProcess bridge(
      {"LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config"});
  // An answer without a result fails the test here and yields a null value, so the checks on its
  // fields fail too.
  auto call = [&](const std::string& method, const Json& args = Json::array()) {
    auto answer = bridge.call(method, args, std::chrono::minutes(3));
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  };
  // The engine's arguments after the last restart: it records them before its panel listens,
  // which may be after the call returned.
  auto engineArgs = [&] {
    // Waits through at most 100 polls with 200 ms between them, about 20 s plus the time of the
    // calls. When the panel never listens, the arguments are read all the same and left to the
    // comparison.
    for (int i = 0; i < 100 && call("RemoteStatus")["panelActive"] != true; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return srv.engineArgv();
  };
  // Compared as a whole list, so a flag that is missing, extra or out of order fails. The loopback
  // setup has no -connect-host.
  auto engineWith = [](const std::string& panelHost, const std::string& proxyHost) {
    return Strings{"/opt/kestrava/bin/kestrava",
                   "-data",
                   "/opt/kestrava/data",
                   "-mihomo",
                   "/opt/kestrava/bin/mihomo",
                   "-panel",
                   panelHost + ":8443",
                   "-proxy-host",
                   proxyHost};
  };

  auto methods = call("$methods");
  for (const char* m :
       {"RemoteCheckReach", "RemoteFirewallOpen", "RemoteFirewallStatus", "RemoteOpenPanelPublic",
        "RemotePublicIP", "RemotePublishPanel", "RemoteSetExposure", "RemoteUnpublishPanel"}) {
    EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
  }

  Json connect = {srv.addr(), 22, srv.value("SUDO_PASS_USER"), srv.value("SUDO_PASS_PASSWORD"),
                  false};
  EXPECT_EQ(call("SSHConnect", connect)["message"], "NEEDS_TRUST");
  EXPECT_EQ(call("SSHTrust")["ok"], true);
  ASSERT_EQ(call("SSHConnect", connect)["ok"], true);
  auto installed = call("RemoteInstall");
  ASSERT_EQ(installed["ok"], true) << installed.dump();

  // Written out in full so that the test does not rest on the settings the server had before.
  Json start = {{"panelHost", "127.0.0.1"}, {"panelPort", 8443}, {"proxyHost", "127.0.0.1"}};
  auto saved = call("RemoteSetConfig", Json::array({start}));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  // Taken from the server and not from what was sent, so the comparison after switching off covers
  // each field the call reports.
  auto original = call("RemoteGetConfig")["config"];
  EXPECT_EQ(engineArgs(), engineWith("127.0.0.1", "127.0.0.1"));
  // The counterpart of the check after publishing: the panel can't be reached yet, so reaching it
  // later is due to the change.
  EXPECT_EQ(call("RemoteCheckReach", {8443})["reachable"], false);

  // The panel comes first, then the proxy.
  auto on = call("RemoteSetExposure", {true, true});
  EXPECT_EQ(on["ok"], true) << on.dump();
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(on["publicIP"], srv.addr());
  EXPECT_EQ(on["panelPort"], 8443);
  EXPECT_EQ(on["url"], "https://" + srv.addr() + ":8443");
  auto cfg = call("RemoteGetConfig")["config"];
  EXPECT_EQ(cfg["panelHost"], "0.0.0.0");
  EXPECT_EQ(cfg["proxyHost"], "0.0.0.0");
  EXPECT_EQ(cfg["connectHost"], srv.addr());
  auto rules = testing::firewallRules(srv);
  // Whole entries are compared, so the spaces between the columns count.
  for (const char* rule : {"8443/tcp                   ALLOW       Anywhere",
                           "20000:30000/tcp            ALLOW       Anywhere"}) {
    EXPECT_NE(std::find(rules.begin(), rules.end(), rule), rules.end()) << rule;
  }
  // The outer array is the argument list, the inner one the single argument: the ports to ask
  // about. Port 443 was never opened here, so just 8443 comes back.
  auto status = call("RemoteFirewallStatus", Json::array({Json::array({8443, 443})}));
  EXPECT_EQ(status["open"], Json::array({8443}));
  auto published = engineWith("0.0.0.0", "0.0.0.0");
  published.insert(published.end(), {"-connect-host", srv.addr()});
  EXPECT_EQ(engineArgs(), published);
  auto reach = call("RemoteCheckReach", {8443});
  EXPECT_EQ(reach["reachable"], true) << reach.dump();

  EXPECT_EQ(call("RemoteOpenPanelPublic")["ok"], true);
  bool opened = false;
  for (const auto& e : bridge.events()) {
    opened = opened || (e["event"] == "$open-url" && e["data"] == on["url"]);
  }
  EXPECT_TRUE(opened);

  // The whole answer is compared, so an unexpected field fails as well. Its message leaves closing
  // the firewall ports to the user; the panel becomes unreachable below because it listens on
  // loopback again.
  auto off = call("RemoteSetExposure", {false, false});
  EXPECT_EQ(off, (Json{{"ok", true},
                       {"message",
                        "Đã tắt public — bảng điều khiển về loopback (chỉ vào qua SSH "
                        "tunnel) và proxy không còn phơi ra Internet. Nếu trước đó đã "
                        "mở cổng trên tường lửa, bạn có thể đóng lại thủ công. "},
                       {"enabled", false},
                       {"publicIP", ""},
                       {"panelPort", 8443},
                       {"url", ""}}));
  EXPECT_EQ(call("RemoteGetConfig")["config"], original);
  EXPECT_EQ(engineArgs(), engineWith("127.0.0.1", "127.0.0.1"));
  EXPECT_EQ(call("RemoteCheckReach", {8443})["reachable"], false);

  // The mode is case-sensitive: "Public" is refused where "public" is accepted.
  auto bad = call("RemotePublishPanel", Json::array({Json{{"mode", "Public"}}}));
  EXPECT_EQ(bad["message"], "Chế độ không hợp lệ (public hoặc restricted).");
  EXPECT_EQ(bridge.closeAndWait(), 0);
}

// A publish takes its connection once: a reconnect while it looks up the public address (here
// to the same server as another account, which is the worst case: the commands would succeed)
// must not send the rest of it over the new connection.
TEST(RemoteExposureBridge, AReconnectMidwayDoesNotCarryTheChangeOver) {
  auto& srv = SshTestServer::get({.distribution = true, .booted = true});
  auto& dist = srv.distribution();
  TempDir root;
  testing::pointManagerAt(root.path(), dist, testing::freeTcpPort());
  BridgeProcess bridge(
      {"LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config"});
  auto call = [&](const std::string& method, const Json& args = Json::array()) {
    return bridge.call(method, args, std::chrono::minutes(3)).value("result", Json());
  };
  // Takes the names of the server's values, not the login itself. Once the host is trusted, the
  // first connect already succeeds and the second simply connects again.
  auto connectAs = [&](const std::string& user, const std::string& password) {
    Json args = {srv.addr(), 22, srv.value(user), srv.value(password), false};
    if (call("SSHConnect", args)["message"] == "NEEDS_TRUST") call("SSHTrust");
    ASSERT_EQ(call("SSHConnect", args)["ok"], true);
  };
  connectAs("SUDO_PASS_USER", "SUDO_PASS_PASSWORD");
  // The gateway may still be running from an earlier test, and then the install is skipped.
  if (srv.exec("systemctl is-active kestrava") != "active\n") {
    ASSERT_EQ(call("RemoteInstall")["ok"], true);
  }
  Json start = {{"panelHost", "127.0.0.1"}, {"panelPort", 8443}, {"proxyHost", "127.0.0.1"}};
  ASSERT_EQ(call("RemoteSetConfig", Json::array({start}))["ok"], true);
  const std::string before = srv.exec("cat /opt/kestrava/data/manager-gateway.json");

  // The address lookup takes 4 s and the reconnect starts after 2 s, so it falls inside the lookup
  // as long as it finishes within the other 2 s.
  dist.control({{"routes", {{"/ip", {{"delayMs", 4000}}}}}});
  // Sent without waiting, since a plain call would return only after the publish had ended. The
  // number it returns fetches the answer later.
  int publish = bridge.send("RemotePublishPanel", Json::array({Json{{"mode", "public"}}}));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  connectAs("SUDO_NOPASS_USER", "SUDO_NOPASS_PASSWORD");
  auto answer = bridge.wait(publish, std::chrono::minutes(2));
  dist.control(Json::object());
  EXPECT_EQ(answer["result"]["ok"], false) << answer.dump();
  // The refusal alone would not show that nothing was written over the new connection; the
  // unchanged file does.
  EXPECT_EQ(srv.exec("cat /opt/kestrava/data/manager-gateway.json"), before);
  EXPECT_EQ(bridge.closeAndWait(), 0);
}

}  // namespace
}  // namespace kestrava
