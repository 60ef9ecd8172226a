// The checks before an install: the readings of one command turned into what stops the install,
// and against the real test server, a missing systemd and another installer holding dpkg's lock.
#include <gtest/gtest.h>

#include "remote/preflight.h"
#include "remote/service.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

TEST(Preflight, ReadingsToProblems) {
  const std::string fine =
      "motd noise\nSYSTEMD:yes\nCURL:no\nWGET:yes\nARCH:x86_64\nFREE_KB:9000000\nDPKG_LOCK:yes\n";
  auto r = parsePreflight(fine);
  EXPECT_TRUE(r.systemd && r.wget && r.dpkgBusy);
  EXPECT_FALSE(r.curl);
  EXPECT_EQ(r.freeKB, 9000000);
  EXPECT_TRUE(preflightProblems(r).empty());

  struct Case {
    std::string output;
    std::string mentions;
  };
  std::vector<Case> cases = {
      {"SYSTEMD:no\nCURL:yes\nARCH:x86_64\nFREE_KB:999999\n", "systemd"},
      {"SYSTEMD:yes\nCURL:no\nWGET:no\nARCH:x86_64\nFREE_KB:999999\n", "curl hoặc wget"},
      {"SYSTEMD:yes\nCURL:yes\nARCH:armv7l\nFREE_KB:999999\n", "(armv7l) chưa được hỗ trợ"},
      {"SYSTEMD:yes\nCURL:yes\nARCH:x86_64\nFREE_KB:51200\n", "còn 50 MB trống"},
      // Nothing read at all (the command did not run as expected): everything is missing.
      {"", "không rõ"},
  };
  for (const auto& c : cases) {
    auto problems = preflightProblems(parsePreflight(c.output));
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find(c.mentions), std::string::npos) << c.output << " → " << all;
  }
  // A free-space reading that is not a number is unknown, not "no space".
  EXPECT_EQ(parsePreflight("FREE_KB:12a\n").freeKB, -1);
}

class PreflightOnServer : public ::testing::Test {
 protected:
  PreflightOnServer() {
    EXPECT_TRUE(ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}}));
    auto r = ssh::sshConnectCore(s, srv.addr(), 22, srv.value("SUDO_PASS_USER"),
                                 srv.value("SUDO_PASS_PASSWORD"), "", false);
    EXPECT_TRUE(r.ok) << r.message;
  }
  ~PreflightOnServer() override {
    ssh::sshDisconnect(s);
    srv.exec("/etc/kestrava-server/server-switch reset");
  }

  SshTestServer& srv = SshTestServer::get({.booted = true});
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  ssh::sshSession s;
};

TEST_F(PreflightOnServer, WaitsForAnotherInstallerThenGoesAheadOrGivesUp) {
  auto ctx = ssh::privCtx(s);
  EXPECT_EQ(runPreflight(ctx, nullptr), std::nullopt);

  srv.serverSwitch("dpkg-lock hold 4");
  std::vector<std::string> heard;
  auto waited = runPreflight(
      ctx, [&](const std::string& m) { heard.push_back(m); },
      PreflightWait{std::chrono::seconds(30), std::chrono::seconds(1)});
  EXPECT_EQ(waited, std::nullopt);
  ASSERT_FALSE(heard.empty());
  EXPECT_NE(heard[0].find("Đang chờ trình cài đặt khác"), std::string::npos) << heard[0];

  srv.serverSwitch("dpkg-lock hold");
  auto gaveUp =
      runPreflight(ctx, nullptr, PreflightWait{std::chrono::seconds(2), std::chrono::seconds(1)});
  ASSERT_TRUE(gaveUp);
  EXPECT_NE(gaveUp->find("apt/dpkg"), std::string::npos) << *gaveUp;
}

// A server whose init is not systemd (a second server, booted that way): the install stops at
// the preflight with the reason.
TEST_F(PreflightOnServer, InstallOnAServerWithoutSystemdSaysSoAndRunsNothing) {
  SshTestServer& plain = SshTestServer::named("plain", {.booted = true, .plainInit = true});
  EXPECT_TRUE(ssh::saveKnownHosts({{plain.addr() + ":22", plain.fingerprint()}}));
  ssh::sshSession other;
  auto c = ssh::sshConnectCore(other, plain.addr(), 22, plain.value("SUDO_PASS_USER"),
                               plain.value("SUDO_PASS_PASSWORD"), "", false);
  ASSERT_TRUE(c.ok) << c.message;
  auto r = remoteInstall(other, "127.0.0.1:1");
  ssh::sshDisconnect(other);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("VPS không chạy systemd"), std::string::npos) << r.message;
  EXPECT_EQ(plain.exec("ls /opt/kestrava 2>&1 >/dev/null | grep -c 'No such'"), "1\n");
}

}  // namespace
}  // namespace kestrava::remote
