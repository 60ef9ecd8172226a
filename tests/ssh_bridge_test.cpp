// The SSH methods through kestrava-bridge, as the page uses them, against the real sshd: trust,
// connect, status, the panel tunnel with a real HTTPS request, disconnect, and a remembered
// password that survives a restart of the bridge.
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "tests/support/bridge_process.h"
#include "tests/support/panel_test_server.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::PanelTestServer;
using testing::SshTestServer;
using testing::TempDir;

TEST(SshBridge, ConnectTunnelAndReconnectWithSavedPassword) {
  auto& srv = SshTestServer::get();
  PanelTestServer panel(srv.listenInside(8443));
  TempDir root;
  std::vector<std::string> env = {"LOCALAPPDATA=" + root.path(),
                                  "XDG_CONFIG_HOME=" + root.path() + "/config"};
  Json connectArgs = {srv.addr(), 0, "", srv.value("ROOT_PASSWORD"), true};
  {
    BridgeProcess bridge(env);
    auto methods = bridge.call("$methods")["result"];
    for (const char* m : {"RemoteCloseTunnel", "RemoteOpenPanel", "SSHConnect", "SSHConnectSaved",
                          "SSHDisconnect", "SSHForget", "SSHSavedCreds", "SSHStatus", "SSHTrust"}) {
      EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
    }

    auto first = bridge.call("SSHConnect", connectArgs)["result"];
    EXPECT_EQ(first, (Json{{"ok", false},
                           {"message", "NEEDS_TRUST"},
                           {"output", srv.fingerprint()},
                           {"kind", "needsTrust"}}));
    EXPECT_EQ(bridge.call("SSHTrust")["result"]["ok"], true);
    auto ok = bridge.call("SSHConnect", connectArgs)["result"];
    EXPECT_EQ(ok, (Json{{"ok", true},
                        {"message", "Đã kết nối root@" + srv.addr()},
                        {"output", srv.fingerprint()}}));
    EXPECT_EQ(bridge.call("SSHStatus")["result"], (Json{{"connected", true},
                                                        {"host", srv.addr()},
                                                        {"port", 22},
                                                        {"user", "root"},
                                                        {"fingerprint", srv.fingerprint()},
                                                        {"auth", "password"}}));

    auto tunnel = bridge.call("RemoteOpenPanel")["result"];
    EXPECT_EQ(tunnel["ok"], true) << tunnel.dump();
    http::Client browser(http::ClientOptions{.verifyTLS = false, .proxyFromEnv = false});
    auto page = browser.get("https://127.0.0.1:18443/panel", 1 << 16);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->body, "panel:/panel");
    bool opened = false;
    for (const auto& e : bridge.events()) {
      opened = opened || (e["event"] == "$open-url" && e["data"] == "https://localhost:18443");
    }
    EXPECT_TRUE(opened);

    EXPECT_EQ(bridge.call("SSHDisconnect")["result"]["message"], "Đã ngắt kết nối.");
    EXPECT_EQ(bridge.call("SSHStatus")["result"]["connected"], false);
    EXPECT_EQ(bridge.closeAndWait(), 0);
  }
  BridgeProcess again(env);
  EXPECT_EQ(again.call("SSHSavedCreds")["result"], (Json{{"host", srv.addr()},
                                                         {"port", 22},
                                                         {"user", "root"},
                                                         {"remembered", true},
                                                         {"auth", "password"},
                                                         {"keyPath", ""}}));
  auto saved = again.call("SSHConnectSaved")["result"];
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(again.call("SSHStatus")["result"]["connected"], true);
  EXPECT_EQ(again.call("SSHForget")["result"]["ok"], true);
  EXPECT_EQ(again.call("SSHSavedCreds")["result"]["remembered"], false);
}

}  // namespace
}  // namespace kestrava
