// The page sees only the product's bound methods, each with the argument count it documents.
#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/binding.h"
#include "tests/support/temp_dir.h"

namespace kestrava::app {
namespace {

const std::map<std::string, size_t>& productMethods() {
  static const std::map<std::string, size_t> methods = {
      {"CheckPorts", 0},
      {"CheckUpdate", 0},
      {"Clean", 0},
      {"EnsureResources", 0},
      {"GetAdvertisedHost", 0},
      {"GetConfig", 0},
      {"GetExposePrefs", 0},
      {"GetFirewallStatus", 0},
      {"GetGatewayConfig", 0},
      {"GetInitialPassword", 0},
      {"GetLANAddresses", 0},
      {"GetMyPublicIP", 0},
      {"GetResourceState", 0},
      {"GetStatus", 0},
      {"OpenFirewall", 0},
      {"OpenPanel", 0},
      {"PickBackupOpen", 0},
      {"PickBackupSave", 0},
      {"PickBinary", 0},
      {"PickSSHKey", 0},
      {"RemoteBackup", 1},
      {"RemoteCancel", 0},
      {"RemoteCheckReach", 1},
      {"RemoteCloseTunnel", 0},
      {"RemoteFirewallOpen", 1},
      {"RemoteFirewallStatus", 1},
      {"RemoteGetConfig", 0},
      {"RemoteGetPassword", 0},
      {"RemoteInstall", 0},
      {"RemoteLogs", 1},
      {"RemoteLogsFollow", 2},
      {"RemoteLogsStop", 0},
      {"RemoteOpenPanel", 0},
      {"RemoteOpenPanelPublic", 0},
      {"RemotePasswordLogin", 1},
      {"RemotePublicIP", 0},
      {"RemotePublishPanel", 1},
      {"RemoteResetPassword", 0},
      {"RemoteRestart", 0},
      {"RemoteRestore", 1},
      {"RemoteSetConfig", 1},
      {"RemoteSetExposure", 2},
      {"RemoteStart", 0},
      {"RemoteStatus", 0},
      {"RemoteStop", 0},
      {"RemoteUninstall", 1},
      {"RemoteUnpublishPanel", 0},
      {"RemoteUpdate", 1},
      {"RemoteUpdaterLog", 0},
      {"RemoteWhitelistAdd", 2},
      {"RemoteWhitelistAddMyIP", 0},
      {"RemoteWhitelistList", 0},
      {"RemoteWhitelistRemove", 1},
      {"Restart", 0},
      {"SSHConnect", 5},
      {"SSHConnectChangePassword", 6},
      {"SSHConnectKey", 6},
      {"SSHConnectSaved", 0},
      {"SSHDisconnect", 0},
      {"SSHForget", 0},
      {"SSHSavedCreds", 0},
      {"SSHSetUpKeyLogin", 0},
      {"SSHStatus", 0},
      {"SSHTrust", 0},
      {"ServerConnect", 1},
      {"ServerForget", 2},
      {"ServerList", 0},
      {"ServerRename", 2},
      {"SetBinaryPath", 1},
      {"SetExposePrefs", 2},
      {"SetGatewayConfig", 1},
      {"SetLANShare", 1},
      {"Start", 0},
      {"Stop", 0},
  };
  return methods;
}

TEST(Registry, OnlyProductMethodsWithTheirArity) {
  ASSERT_EQ(productMethods().size(), 74u);
  std::string previous;
  for (const auto& m : boundMethods()) {
    auto it = productMethods().find(std::string(m.name));
    ASSERT_NE(it, productMethods().end()) << m.name << " is not a product method";
    EXPECT_EQ(m.arity, it->second) << m.name;
    // Only forgetting a server has an argument that may be left out (forgetting its key too).
    EXPECT_EQ(m.minArity, m.name == "ServerForget" ? 1u : m.arity) << m.name;
    EXPECT_LT(previous, m.name) << "table out of order or repeated at " << m.name;
    previous = m.name;
  }
  EXPECT_EQ(boundMethods().size(), productMethods().size()) << "a product method is not bound";
}

// A module function bound with the session as its state: the call reaches the App's own session,
// and the arguments count and number from the first decoded one.
TEST(Registry, FreeFunctionsTakeTheAppsSessionAndNumberOnlyTheirArguments) {
  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path()};
  App app;
  {
    std::lock_guard lock(app.ssh.mu);
    app.ssh.meta.host = "203.0.113.5";
    app.ssh.meta.port = 2222;
  }
  auto status = callBound(app, "SSHStatus", Json::array());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["host"], "203.0.113.5");
  EXPECT_EQ((*status)["port"], 2222);

  struct Case {
    const char* method;
    Json args;
    std::string error;
  } cases[] = {
      {"RemoteLogs", Json::array({1, 2}), "RemoteLogs takes 1 argument(s), got 2"},
      {"RemoteLogs", Json::array({"many"}), "argument 1: "},
      {"RemoteWhitelistAdd", Json::array({"198.51.100.7", 5}), "argument 2: "},
      {"ServerForget", Json::array(), "ServerForget takes 1 to 2 argument(s), got 0"},
      {"ServerForget", Json::array({"srv-x", "yes"}), "argument 2: "},
  };
  for (const auto& c : cases) {
    auto r = callBound(app, c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << c.args;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace kestrava::app
