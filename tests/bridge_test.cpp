// kestrava-bridge end to end: the line protocol, settings and configuration calls, file bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/bridge_process.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

class Bridge : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string root() const { return dir.path() + "/Kestrava"; }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    extra.push_back("LOCALAPPDATA=" + dir.path());
    return extra;
  }
};

TEST_F(Bridge, DefaultsThenSaveAndReload) {
  testing::BridgeProcess bridge(env());
  EXPECT_EQ(dumpCompact(bridge.call("GetGatewayConfig")["result"]),
            R"({"panelHost":"127.0.0.1","panelPort":8443,"proxyHost":"127.0.0.1","connectHost":"",)"
            R"("panelAllowCIDR":"","nativeInbound":false,"tlsCertFile":"","tlsKeyFile":"",)"
            R"("lanPublic":false})");
  struct stat st {};
  EXPECT_NE(::stat((root() + "/config/gateway.json").c_str(), &st), 0) << "no file before a save";

  Json bad = bridge.call("SetGatewayConfig", {{{"panelHost", "1.2.3.4:80"}, {"panelPort", 8443}}});
  EXPECT_EQ(dumpCompact(bad["result"]),
            R"({"ok":false,"message":"host panel không hợp lệ: chỉ nhập host, không kèm cổng"})");

  Json good = bridge.call(
      "SetGatewayConfig",
      {{{"PanelHost", "::1"}, {"panelPort", 9443}, {"panelAllowCIDR", " 10.0.0.0/8 ,,1.2.3.4"}}});
  EXPECT_EQ(dumpCompact(good["result"]),
            R"({"ok":true,"message":"Đã lưu cấu hình. Khởi động lại dịch vụ để áp dụng."})");
  const std::string file = root() + "/config/gateway.json";
  EXPECT_EQ(testing::readAll(file),
            "{\n  \"panelHost\": \"::1\",\n  \"panelPort\": 9443,\n  \"proxyHost\": "
            "\"127.0.0.1\",\n  \"connectHost\": \"\",\n  \"panelAllowCIDR\": "
            "\"10.0.0.0/8,1.2.3.4\",\n  \"nativeInbound\": false,\n  \"tlsCertFile\": \"\",\n  "
            "\"tlsKeyFile\": \"\",\n  \"lanPublic\": false\n}");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(bridge.call("GetConfig")["result"]["panelURL"], "https://[::1]:9443");
  EXPECT_EQ(bridge.closeAndWait(), 0);

  // A new process reads what the last one saved.
  testing::BridgeProcess again(env());
  EXPECT_EQ(again.call("GetGatewayConfig")["result"]["panelPort"], 9443);
}

TEST_F(Bridge, ErrorsTravelAsFailedCalls) {
  testing::writeAll(root() + "/manager", "a file where the state folder belongs");
  testing::BridgeProcess bridge(env());
  Json r = bridge.call("SetExposePrefs", {false, true});
  ASSERT_TRUE(r.contains("error")) << r;
  EXPECT_NE(r["error"].get<std::string>().find("manager"), std::string::npos);
  EXPECT_EQ(bridge.call("GetExposePrefs")["result"],
            (Json{{"panelPublic", false}, {"proxyPublic", true}}));

  EXPECT_TRUE(bridge.call("SetExposePrefs", {true})["error"].is_string());
  EXPECT_TRUE(bridge.call("SetExposePrefs", {true, "yes"})["error"].is_string());
  EXPECT_TRUE(bridge.call("SetGatewayConfig", {{{"panelPort", "8443"}}})["error"].is_string());
  EXPECT_TRUE(bridge.call("NoSuchMethod")["error"].is_string());
}

TEST_F(Bridge, PickBinaryUsesTheDialogAnswer) {
  {
    testing::BridgeProcess cancelled(env({"KESTRAVA_PICK_FILE="}));
    EXPECT_EQ(cancelled.call("PickBinary")["result"], "");
    EXPECT_EQ(cancelled.call("GetConfig")["result"]["binaryPath"], root() + "/bin/kestrava.exe");
  }
  const std::string chosen = dir.path() + "/my engine/kestrava.exe ";
  testing::writeAll(chosen, "x");
  testing::BridgeProcess bridge(env({"KESTRAVA_PICK_FILE=" + chosen}));
  EXPECT_EQ(bridge.call("PickBinary")["result"], chosen);  // stored as it came, not trimmed
  EXPECT_EQ(bridge.call("GetConfig")["result"]["binaryPath"], chosen);
  EXPECT_EQ(testing::readAll(root() + "/manager/manager-settings.json"),
            "{\n  \"binaryPath\": \"" + chosen + "\"\n}");
}

TEST_F(Bridge, ConcurrentCallsAllAnswerAndInputEndWaitsForThem) {
  testing::BridgeProcess bridge(env());
  std::vector<int> ids;
  for (int i = 0; i < 40; ++i) {
    Json cfg = {{"panelHost", "127.0.0.1"}, {"panelPort", 9000 + i}};
    ids.push_back(bridge.send(i % 2 ? "GetGatewayConfig" : "SetGatewayConfig",
                              i % 2 ? Json::array() : Json::array({cfg})));
  }
  EXPECT_EQ(bridge.closeAndWait(), 0);  // every pending call answered before the exit
  EXPECT_EQ(bridge.answerOrder().size(), ids.size());
  Json last = Json::parse(testing::readAll(root() + "/config/gateway.json"));
  EXPECT_GE(last["panelPort"].get<int>(), 9000);
  EXPECT_LT(last["panelPort"].get<int>(), 9040);
}

TEST_F(Bridge, ConcurrentSettingsSavesLeaveTheFileAsTheBridgeReports) {
  testing::BridgeProcess bridge(env());
  for (int round = 0; round < 10; ++round) {
    std::vector<int> ids;
    for (int i = 0; i < 64; ++i) {
      ids.push_back(bridge.send("SetExposePrefs", {(i + round) % 2 == 0, (i / 2 + round) % 2 == 0}));
    }
    for (int id : ids) ASSERT_FALSE(bridge.wait(id).contains("error"));
    Json reported = bridge.call("GetExposePrefs")["result"];
    Json saved = Json::parse(testing::readAll(root() + "/manager/manager-settings.json"));
    ASSERT_EQ(dumpCompact(saved["expose"]), dumpCompact(reported)) << "round " << round;
  }
}

// A listener that accepts connections and never answers: a call that reaches it stays busy.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 4);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { stop(); }
  int port() const { return port_; }
  // Takes the waiting connections and hangs up on them, then stops listening.
  void stop() {
    if (fd_ < 0) return;
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) ::close(c);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Bridge, ASlowCallDoesNotHoldUpTheOthers) {
  SilentServer silent;
  testing::writeAll(root() + "/manager/manager-settings.json",
                    R"({"binaryPath":"","distributionHost":"127.0.0.1:)" +
                        std::to_string(silent.port()) + R"("})");
  testing::BridgeProcess bridge(env());
  int slow = bridge.send("GetMyPublicIP");
  int fast = bridge.send("GetGatewayConfig");
  EXPECT_EQ(bridge.wait(fast)["result"]["panelPort"], 8443);
  silent.stop();
  Json answer = bridge.wait(slow, std::chrono::seconds(20));
  EXPECT_NE(answer["result"]["error"].get<std::string>(), "");
  EXPECT_EQ(bridge.answerOrder(), (std::vector<int>{fast, slow}));
}

TEST_F(Bridge, AnswersThePagesBridgeScriptBuiltFromTheRegistry) {
  testing::writeAll(root() + "/manager/manager-settings.json",
                    R"({"binaryPath":"","distributionHost":"dist.test:8443"})");
  testing::BridgeProcess bridge(env());
  Json script = bridge.call("$bridge-script")["result"];
  ASSERT_TRUE(script.is_string()) << script;
  const std::string text = script.get<std::string>();
  EXPECT_NE(text.find(R"("dist.test:8443")"), std::string::npos);
  const Json methods = bridge.call("$methods")["result"];
  for (const auto& name : methods) {
    EXPECT_NE(text.find("\"" + name.get<std::string>() + "\""), std::string::npos) << name;
  }
  // The window's test hook is not part of what the bridge serves.
  EXPECT_EQ(text.find("const TEST_HOOKS = true"), std::string::npos);
}

}  // namespace
}  // namespace kestrava
