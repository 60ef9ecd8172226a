// Several saved servers through kestrava-bridge against two test servers: A reached by key, B by
// password. Both are remembered and listed with their kinds, ServerConnect moves between them,
// forgetting one keeps the other and its trust (and the trust goes too when asked), the saved
// login of the previous version (a password one and a key one) becomes the list, and a damaged
// entry or file never takes the other servers with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/bridge_process.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::SshTestServer;
using testing::TempDir;

const std::string kPassphrase = "cụm mật khẩu 7";

class ServerListBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SshTestServer& a = SshTestServer::get({.keys = true});
    SshTestServer::named("B", {});
    static TempDir keyDir;
    keyFile = keyDir.file("id_ed25519");
    std::string make = "ssh-keygen -q -t ed25519 -N '" + kPassphrase + "' -f " + keyFile +
                       " </dev/null >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string pub = testing::readAll(keyFile + ".pub");
    std::string home = "/home/" + a.value("KEY_USER");
    ASSERT_EQ(a.exec("mkdir -p " + home + "/.ssh && echo '" + pub.substr(0, pub.find('\n')) +
                     "' >>" + home + "/.ssh/authorized_keys && chown -R " + a.value("KEY_USER") +
                     ": " + home + "/.ssh && chmod 700 " + home + "/.ssh && echo done"),
              "done\n");
  }

  ServerListBridge() : a(SshTestServer::get({.keys = true})), b(SshTestServer::named("B", {})) {}

  std::vector<std::string> env() const {
    return {"LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config"};
  }
  std::string credsFile() const { return root.path() + "/Kestrava/manager/ssh-creds.json"; }
  std::string knownHosts() const { return root.path() + "/Kestrava/manager/known_hosts.json"; }

  static Json result(BridgeProcess& bridge, const std::string& method,
                     const Json& args = Json::array()) {
    Json answer = bridge.call(method, args);
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  }
  // A connect call, trusting the server's key first when it asks.
  static Json connect(BridgeProcess& bridge, const std::string& method, const Json& args) {
    Json r = result(bridge, method, args);
    if (r["message"] == "NEEDS_TRUST") {
      EXPECT_EQ(result(bridge, "SSHTrust")["ok"], true);
      r = result(bridge, method, args);
    }
    return r;
  }
  Json keyLoginA(bool remember = true) const {
    return {a.addr(), 22, a.value("KEY_USER"), keyFile, kPassphrase, remember};
  }
  Json passwordLoginB(bool remember = true) const {
    return {b.addr(), 22, "root", b.value("ROOT_PASSWORD"), remember};
  }
  // Both servers remembered, B the more recent.
  void rememberBoth(BridgeProcess& bridge) {
    ASSERT_EQ(connect(bridge, "SSHConnectKey", keyLoginA())["ok"], true);
    ASSERT_EQ(connect(bridge, "SSHConnect", passwordLoginB())["ok"], true);
  }
  static std::string idOf(const Json& list, const std::string& host) {
    for (const auto& s : list) {
      if (s["host"] == host) return s["id"];
    }
    return "";
  }
  Json fileJson() const { return Json::parse(testing::readAll(credsFile())); }

  SshTestServer& a;
  SshTestServer& b;
  TempDir root;
  static inline std::string keyFile;
};

TEST_F(ServerListBridge, RemembersBothSwitchesAndForgets) {
  BridgeProcess bridge(env());
  rememberBoth(bridge);

  Json list = result(bridge, "ServerList");
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["host"], b.addr());
  EXPECT_EQ(list[0]["auth"], "password");
  EXPECT_EQ(list[0]["user"], "root");
  EXPECT_EQ(list[0]["hasSecret"], true);
  EXPECT_EQ(list[1]["host"], a.addr());
  EXPECT_EQ(list[1]["auth"], "key");
  EXPECT_EQ(list[1]["hasSecret"], true);
  EXPECT_EQ(list[1]["label"], a.value("KEY_USER") + "@" + a.addr());
  for (const auto& s : list) {
    EXPECT_EQ(s.size(), 8u) << s.dump();  // never a secret
    EXPECT_TRUE(std::regex_match(s["lastUsed"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << s.dump();
  }
  std::string file = testing::readAll(credsFile());
  EXPECT_EQ(file.find(kPassphrase), std::string::npos);
  EXPECT_EQ(file.find(b.value("ROOT_PASSWORD")), std::string::npos);
  EXPECT_EQ(std::filesystem::status(credsFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string idA = idOf(list, a.addr());
  std::string idB = idOf(list, b.addr());

  // The most recent one is what the older calls mean.
  EXPECT_EQ(result(bridge, "SSHSavedCreds")["host"], b.addr());

  // Exposure choices belong to each server.
  ASSERT_EQ(result(bridge, "SetExposePrefs", {false, true}), Json());
  Json rename = result(bridge, "ServerRename", {idA, "  Máy chủ Hà Nội "});
  EXPECT_EQ(rename["ok"], true) << rename.dump();
  EXPECT_EQ(result(bridge, "ServerRename", {idA, "   "})["message"], "Hãy nhập tên cho VPS.");

  Json toA = result(bridge, "ServerConnect", {idA});
  ASSERT_EQ(toA["ok"], true) << toA.dump();
  EXPECT_EQ(toA["output"], a.fingerprint());
  Json status = result(bridge, "SSHStatus");
  EXPECT_EQ(status["host"], a.addr());
  EXPECT_EQ(status["auth"], "key");
  EXPECT_EQ(result(bridge, "GetExposePrefs"), (Json{{"panelPublic", true}, {"proxyPublic", true}}));
  ASSERT_EQ(result(bridge, "SetExposePrefs", {true, false}), Json());
  list = result(bridge, "ServerList");
  EXPECT_EQ(list[0]["id"], idA);  // the id stays through a rename and a reconnect
  EXPECT_EQ(list[0]["label"], "Máy chủ Hà Nội");

  Json toB = result(bridge, "ServerConnect", {idB});
  ASSERT_EQ(toB["ok"], true) << toB.dump();
  EXPECT_EQ(result(bridge, "SSHStatus")["host"], b.addr());
  EXPECT_EQ(result(bridge, "GetExposePrefs"),
            (Json{{"panelPublic", false}, {"proxyPublic", true}}));
  ASSERT_EQ(result(bridge, "ServerConnect", {idA})["ok"], true);
  EXPECT_EQ(result(bridge, "GetExposePrefs"),
            (Json{{"panelPublic", true}, {"proxyPublic", false}}));

  // Forgetting B keeps A, and B's trusted key unless asked.
  Json forget = result(bridge, "ServerForget", {idB});
  EXPECT_EQ(forget["ok"], true) << forget.dump();
  list = result(bridge, "ServerList");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], idA);
  Json trusted = Json::parse(testing::readAll(knownHosts()));
  EXPECT_EQ(trusted[b.addr() + ":22"], b.fingerprint());
  EXPECT_EQ(result(bridge, "ServerConnect", {idB})["ok"], false);
  EXPECT_EQ(testing::readAll(credsFile()).find(idB), std::string::npos);

  // Saved again (trusted: no question), then forgotten with its key.
  ASSERT_EQ(result(bridge, "SSHConnect", passwordLoginB())["ok"], true);
  idB = idOf(result(bridge, "ServerList"), b.addr());
  forget = result(bridge, "ServerForget", {idB, true});
  EXPECT_EQ(forget["ok"], true) << forget.dump();
  trusted = Json::parse(testing::readAll(knownHosts()));
  EXPECT_FALSE(trusted.contains(b.addr() + ":22")) << trusted.dump();
  EXPECT_EQ(trusted[a.addr() + ":22"], a.fingerprint());
  EXPECT_EQ(result(bridge, "SSHConnect", passwordLoginB())["message"], "NEEDS_TRUST");
  EXPECT_EQ(result(bridge, "ServerList").size(), 1u);
  EXPECT_NE(bridge.call("ServerForget", {idA, true, 3}).value("error", "").find("takes 1 to 2"),
            std::string::npos);
}

// The file of the previous version held one login at its top: both kinds become the list with
// nothing lost, and an older manager still finds the latest login at the top afterwards.
TEST_F(ServerListBridge, OlderSavedLoginBecomesTheList) {
  Json oldKey;
  Json oldPassword;
  {
    BridgeProcess bridge(env());
    ASSERT_EQ(connect(bridge, "SSHConnectKey", keyLoginA())["ok"], true);
    oldKey = fileJson();
    ASSERT_EQ(connect(bridge, "SSHConnect", passwordLoginB())["ok"], true);
    oldPassword = fileJson();
  }
  for (Json* old : {&oldKey, &oldPassword}) old->erase("servers");
  EXPECT_EQ(oldKey["auth"], "key");
  EXPECT_FALSE(oldKey["encPassphrase"].get<std::string>().empty());
  EXPECT_FALSE(oldPassword["encPassword"].get<std::string>().empty());

  struct Case {
    const char* name;
    Json file;
    SshTestServer& server;
    std::string user;
    std::string auth;
  };
  for (const Case& c : {Case{"key", oldKey, a, a.value("KEY_USER"), "key"},
                        Case{"password", oldPassword, b, "root", "password"}}) {
    SCOPED_TRACE(c.name);
    testing::writeAll(credsFile(), c.file.dump(2));
    BridgeProcess bridge(env());
    Json list = result(bridge, "ServerList");
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["host"], c.server.addr());
    EXPECT_EQ(list[0]["user"], c.user);
    EXPECT_EQ(list[0]["auth"], c.auth);
    EXPECT_EQ(list[0]["hasSecret"], true);
    // Written in the new shape at once, so the id holds.
    EXPECT_TRUE(fileJson().contains("servers"));
    EXPECT_EQ(result(bridge, "ServerList")[0]["id"], list[0]["id"]);
    Json r = result(bridge, "ServerConnect", Json::array({list[0]["id"]}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(result(bridge, "SSHStatus")["auth"], c.auth);
    Json top = fileJson();
    top.erase("servers");
    for (const char* key : {"host", "port", "user", "auth", "keyPath"}) {
      EXPECT_EQ(top[key], c.file[key]) << key;
    }
  }
}

TEST_F(ServerListBridge, DamagedEntryOrFileNeverEmptiesTheOthers) {
  {
    BridgeProcess bridge(env());
    rememberBoth(bridge);
  }
  Json doc = fileJson();
  Json broken = doc["servers"][0];
  broken["port"] = "twenty-two";
  doc["servers"][0] = broken;
  doc["servers"].push_back("not a server");
  testing::writeAll(credsFile(), doc.dump(2));
  {
    BridgeProcess bridge(env());
    Json list = result(bridge, "ServerList");
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["host"], a.addr());
    Json r = result(bridge, "ServerConnect", Json::array({list[0]["id"]}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    // The unreadable entries are written back as they were.
    Json after = fileJson();
    EXPECT_EQ(after["servers"].size(), 3u);
    EXPECT_NE(after.dump().find("twenty-two"), std::string::npos);
    EXPECT_EQ(after["host"], a.addr());
  }

  // A file that is not JSON at all is kept aside, never written over.
  testing::writeAll(credsFile(), "{\"servers\": [ {\"id\": \"srv-1\", \"host\"");
  BridgeProcess bridge(env());
  EXPECT_EQ(result(bridge, "ServerList"), Json::array());
  ASSERT_EQ(result(bridge, "SSHConnect", passwordLoginB())["ok"], true);
  EXPECT_EQ(result(bridge, "ServerList").size(), 1u);
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(root.path() + "/Kestrava/manager")) {
    std::string name = e.path().filename().string();
    if (name.rfind("ssh-creds.json.damaged-", 0) == 0) {
      ++kept;
      EXPECT_EQ(testing::readAll(e.path().string()),
                "{\"servers\": [ {\"id\": \"srv-1\", \"host\"");
    }
  }
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace kestrava
