// Publishing through kestrava-bridge as the page does it, against the test server with ufw
// active: the panel and proxy go public on the server's public address, the firewall lets them
// in, the panel port answers from here, the browser is asked to open it, and turning exposure
// off takes the configuration back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/bridge_process.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/server_firewall.h"
#include "tests/support/server_trust.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::DistributionStandin;
using testing::SshTestServer;
using testing::TempDir;

// A socket listening on every address of the server, where a published panel would listen.
int listenOnServer(SshTestServer& srv, int port) {
  int fd = -1;
  std::thread t([&] {
    srv.enterServerNetwork();
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      fd = -1;
    }
  });
  t.join();
  return fd;
}

TEST(RemoteExposureBridge, PublishPanelAndProxyAndTakeThemBack) {
  auto& srv = SshTestServer::get();
  DistributionStandin dist(srv.value("HOST_ADDR"));
  testing::trustOnServer(srv, dist.caFile());
  srv.command("exec mkdir -p /opt/kestrava/data");
  // Until the test server runs units itself: a service manager that accepts every restart.
  srv.command(
      "exec printf '#!/bin/sh\\n[ \"$1\" = is-active ] && echo active\\nexit 0\\n' "
      ">/usr/local/sbin/systemctl && chmod 755 /usr/local/sbin/systemctl");
  testing::useFirewall(srv, "ufw-active");
  TempDir root;
  testing::pointManagerAt(root.path(), dist, testing::freeTcpPort());
  BridgeProcess bridge(
      {"LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config"});

  auto methods = bridge.call("$methods")["result"];
  for (const char* m :
       {"RemoteCheckReach", "RemoteFirewallOpen", "RemoteFirewallStatus", "RemoteOpenPanelPublic",
        "RemotePublicIP", "RemotePublishPanel", "RemoteSetExposure", "RemoteUnpublishPanel"}) {
    EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
  }

  Json connect = {srv.addr(), 22, srv.value("SUDO_PASS_USER"), srv.value("SUDO_PASS_PASSWORD"),
                  false};
  EXPECT_EQ(bridge.call("SSHConnect", connect)["result"]["message"], "NEEDS_TRUST");
  EXPECT_EQ(bridge.call("SSHTrust")["result"]["ok"], true);
  ASSERT_EQ(bridge.call("SSHConnect", connect)["result"]["ok"], true);

  Json start = {{"panelHost", "127.0.0.1"}, {"panelPort", 8443}, {"proxyHost", "127.0.0.1"}};
  auto saved = bridge.call("RemoteSetConfig", Json::array({start}))["result"];
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  auto original = bridge.call("RemoteGetConfig")["result"]["config"];

  auto on = bridge.call("RemoteSetExposure", {true, true})["result"];
  EXPECT_EQ(on["ok"], true) << on.dump();
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(on["publicIP"], srv.addr());
  EXPECT_EQ(on["panelPort"], 8443);
  EXPECT_EQ(on["url"], "https://" + srv.addr() + ":8443");
  auto cfg = bridge.call("RemoteGetConfig")["result"]["config"];
  EXPECT_EQ(cfg["panelHost"], "0.0.0.0");
  EXPECT_EQ(cfg["proxyHost"], "0.0.0.0");
  EXPECT_EQ(cfg["connectHost"], srv.addr());
  auto rules = testing::firewallRules(srv);
  for (const char* rule : {"8443/tcp                   ALLOW       Anywhere",
                           "20000:30000/tcp            ALLOW       Anywhere"}) {
    EXPECT_NE(std::find(rules.begin(), rules.end(), rule), rules.end()) << rule;
  }
  auto status = bridge.call("RemoteFirewallStatus", Json::array({Json::array({8443, 443})}));
  EXPECT_EQ(status["result"]["open"], Json::array({8443}));

  int panel = listenOnServer(srv, 8443);
  ASSERT_GE(panel, 0);
  auto reach = bridge.call("RemoteCheckReach", {8443})["result"];
  ::close(panel);
  EXPECT_EQ(reach["reachable"], true) << reach.dump();

  EXPECT_EQ(bridge.call("RemoteOpenPanelPublic")["result"]["ok"], true);
  bool opened = false;
  for (const auto& e : bridge.events()) {
    opened = opened || (e["event"] == "$open-url" && e["data"] == on["url"]);
  }
  EXPECT_TRUE(opened);

  auto off = bridge.call("RemoteSetExposure", {false, false})["result"];
  EXPECT_EQ(off, (Json{{"ok", true},
                       {"message",
                        "Đã tắt public — bảng điều khiển về loopback (chỉ vào qua SSH "
                        "tunnel) và proxy không còn phơi ra Internet. Nếu trước đó đã "
                        "mở cổng trên tường lửa, bạn có thể đóng lại thủ công. "},
                       {"enabled", false},
                       {"publicIP", ""},
                       {"panelPort", 8443},
                       {"url", ""}}));
  EXPECT_EQ(bridge.call("RemoteGetConfig")["result"]["config"], original);

  auto bad = bridge.call("RemotePublishPanel", Json::array({Json{{"mode", "Public"}}}))["result"];
  EXPECT_EQ(bad["message"], "Chế độ không hợp lệ (public hoặc restricted).");
  EXPECT_EQ(bridge.closeAndWait(), 0);
}

}  // namespace
}  // namespace kestrava
