// A connection that dies under the manager, through kestrava-bridge against the booted test
// server: the link to the server cut and restored (its end of the veth pair down, then up, so
// that packets vanish as on a dead route), and the server
// dropping the connection (its sshd processes killed), also after its host key changed. The
// session must say "not connected" within half a minute, answer every pending call, and come
// back by itself, tunnel included, unless the server is no longer the one it trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/http_client.h"
#include "tests/support/bridge_process.h"
#include "tests/support/panel_test_server.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using Clock = std::chrono::steady_clock;
using testing::BridgeProcess;
using testing::PanelTestServer;
using testing::SshTestServer;
using testing::TempDir;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Polls `check` every 100 ms until it holds or `limit` passes.
template <class Check>
bool eventually(std::chrono::seconds limit, Check check) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
}

std::vector<std::string> linkStates(BridgeProcess& bridge) {
  std::vector<std::string> states;
  for (const auto& e : bridge.events()) {
    if (e["event"] == "ssh:state") states.push_back(e["data"]["state"].get<std::string>());
  }
  return states;
}

class SshLink : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_unique<BridgeProcess>(std::vector<std::string>{
        "LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config"});
    Json args = {srv.addr(), 0, "", srv.value("ROOT_PASSWORD"), false};
    ASSERT_EQ(bridge->call("SSHConnect", args)["result"]["message"], "NEEDS_TRUST");
    ASSERT_EQ(bridge->call("SSHTrust")["result"]["ok"], true);
    ASSERT_EQ(bridge->call("SSHConnect", args)["result"]["ok"], true);
  }
  bool connected() { return bridge->call("SSHStatus")["result"]["connected"] == true; }
  bool statusAnswers() { return bridge->call("RemoteStatus")["result"]["reachable"] == true; }

  SshTestServer& srv = SshTestServer::get({.booted = true});
  TempDir root;
  std::unique_ptr<BridgeProcess> bridge;
};

TEST_F(SshLink, CutLinkIsNoticedAndTheSessionComesBackWithItsTunnel) {
  PanelTestServer panel(srv.listenInside(8443));
  ASSERT_EQ(bridge->call("RemoteOpenPanel")["result"]["ok"], true);
  http::Client browser(http::ClientOptions{
      .timeout = std::chrono::seconds(5), .verifyTLS = false, .proxyFromEnv = false});
  ASSERT_TRUE(browser.get("https://127.0.0.1:18443/before", 1 << 16));

  srv.setLink(false);
  auto cut = Clock::now();
  // A call made on the dead link must come back once the link is given up, not hang.
  int pending = bridge->send("RemoteStatus");
  EXPECT_TRUE(eventually(std::chrono::seconds(32), [&] { return !connected(); }));
  double noticed = secondsSince(cut);
  EXPECT_LE(noticed, 30.0);
  auto answer = bridge->wait(pending, std::chrono::seconds(10));
  EXPECT_EQ(answer["result"]["reachable"], false) << answer.dump();
  EXPECT_TRUE(eventually(std::chrono::seconds(2), [&] {
    auto s = linkStates(*bridge);
    return !s.empty() && s.back() == "reconnecting";
  }));

  srv.setLink(true);
  auto back = Clock::now();
  EXPECT_TRUE(eventually(std::chrono::seconds(30), [&] { return statusAnswers(); }));
  double reconnected = secondsSince(back);
  std::printf(
      "link loss noticed after %.1f s; first successful call %.1f s after the link "
      "came back\n",
      noticed, reconnected);
  EXPECT_TRUE(connected());
  EXPECT_EQ(linkStates(*bridge).back(), "connected");
  // The browser tab's address works again without opening the panel anew.
  auto page = browser.get("https://127.0.0.1:18443/after", 1 << 16);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->body, "panel:/after");
}

TEST_F(SshLink, DroppedConnectionReconnectsUnlessTheHostKeyChanged) {
  // An idle connection to a live server stays up: its keep-alives are answered.
  std::this_thread::sleep_for(std::chrono::seconds(28));
  EXPECT_TRUE(linkStates(*bridge).empty());
  EXPECT_TRUE(connected());

  srv.killConnections();
  EXPECT_TRUE(eventually(std::chrono::seconds(15), [&] {
    auto s = linkStates(*bridge);
    return !s.empty() && s.back() == "connected";
  }));
  EXPECT_TRUE(statusAnswers());

  // A server that now shows another key is not the one the user trusted: no reconnect.
  srv.rekey();
  srv.killConnections();
  EXPECT_TRUE(eventually(std::chrono::seconds(15), [&] {
    auto s = linkStates(*bridge);
    return !s.empty() && s.back() == "lost";
  }));
  EXPECT_FALSE(connected());
  std::string lost;
  for (const auto& e : bridge->events()) {
    if (e["event"] == "ssh:state") lost = e["data"]["message"].get<std::string>();
  }
  EXPECT_NE(lost.find("THAY ĐỔI"), std::string::npos) << lost;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(connected());
}

}  // namespace
}  // namespace kestrava
