// The command runner and privilege detection against the real sshd, sudo and PAM of
// testenv/sshd, with one account of each kind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "ssh/known_hosts.h"
#include "ssh/runner.h"
#include "ssh/session.h"
#include "tests/support/command_lines.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::ssh {
namespace {

using kestrava::testing::ArgvWatch;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

class SshRunnerTest : public ::testing::Test {
 protected:
  SshRunnerTest() { EXPECT_TRUE(saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}})); }
  ~SshRunnerTest() override { sshDisconnect(s); }

  void connectAs(const std::string& user, const std::string& password) {
    auto r = sshConnectCore(s, srv.addr(), 22, user, password, "", false);
    ASSERT_TRUE(r.ok) << r.message;
  }

  SshTestServer& srv = SshTestServer::get(true);  // keyboard-interactive offered too
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  sshSession s;
};

TEST_F(SshRunnerTest, PrivilegeOfEachKindOfAccount) {
  struct Case {
    std::string userKey;
    std::string passwordKey;
    privMode mode;
  };
  std::vector<Case> cases = {
      {"", "ROOT_PASSWORD", privRoot},
      {"SUDO_NOPASS_USER", "SUDO_NOPASS_PASSWORD", privSudoNoPassword},
      {"SUDO_PASS_USER", "SUDO_PASS_PASSWORD", privSudoPassword},
      {"PLAIN_USER", "PLAIN_PASSWORD", privNone},
  };
  // A command whose single quotes must reach bash intact through the sudo wrapping.
  const std::string quoted = "printf '%s|' 'it'\\''s' \"a'b\" && id -u";
  for (const auto& c : cases) {
    std::string user = c.userKey.empty() ? "root" : srv.value(c.userKey);
    SCOPED_TRACE(user);
    connectAs(user, srv.value(c.passwordKey));
    auto ctx = privCtx(s);
    ASSERT_TRUE(ctx.client);
    EXPECT_EQ(ctx.mode, c.mode);
    {
      std::lock_guard lock(s.mu);
      EXPECT_TRUE(s.privKnown);  // once per connection, "no rights" included
    }
    auto r = runPriv(ctx.client, ctx.mode, ctx.password, quoted);
    if (c.mode == privNone) {
      EXPECT_EQ(r.error, errNoPriv);
      EXPECT_EQ(r.output, "");
      auto plain = runMaybePriv(ctx.client, ctx.mode, ctx.password, quoted);
      EXPECT_TRUE(plain.ok());
      EXPECT_NE(plain.output, "it's|a'b|0\n");
    } else {
      EXPECT_TRUE(r.ok()) << r.error << r.output;
      EXPECT_EQ(r.output, "it's|a'b|0\n");
    }
  }
}

TEST_F(SshRunnerTest, SudoPasswordNeverAppearsInAnyProcessArguments) {
  std::string password = srv.value("SUDO_PASS_PASSWORD");
  ASSERT_NE(password.find('\''), std::string::npos);
  ASSERT_NE(password.find(' '), std::string::npos);
  connectAs(srv.value("SUDO_PASS_USER"), password);

  ArgvWatch watch({password});
  auto ctx = privCtx(s);
  EXPECT_EQ(ctx.mode, privSudoPassword);
  for (int i = 0; i < 5; ++i) {
    auto r = runPriv(ctx.client, ctx.mode, ctx.password, "sleep 0.2; id -u");
    EXPECT_EQ(r.output, "0\n") << r.error;
  }
  EXPECT_EQ(watch.finish(), std::vector<std::string>{});
  EXPECT_GT(watch.scans(), 5);
}

// With a sudo ticket shared by every session of the account, sudo asks for nothing and leaves
// the password on standard input: the command must not be the one to read it.
TEST_F(SshRunnerTest, TheCommandNeverReadsTheSudoPassword) {
  const std::string rule = "/etc/sudoers.d/zz-global-ticket";
  srv.exec("echo 'Defaults timestamp_type=global' > " + rule + " && chmod 440 " + rule);
  connectAs(srv.value("SUDO_PASS_USER"), srv.value("SUDO_PASS_PASSWORD"));
  auto ctx = privCtx(s);
  ASSERT_EQ(ctx.mode, privSudoPassword);
  EXPECT_TRUE(runPriv(ctx.client, ctx.mode, ctx.password, "true").ok());  // the ticket now exists
  auto r = runPriv(ctx.client, ctx.mode, ctx.password, "cat; echo end");
  srv.exec("rm -f " + rule + "; rm -rf /run/sudo/ts/*");
  EXPECT_EQ(r.output, "end\n");
}

TEST_F(SshRunnerTest, RunnerBasics) {
  EXPECT_EQ(runOn(nullptr, "true").error, errNotConnected);
  auto none = privCtxPort(s);
  EXPECT_FALSE(none.client);
  EXPECT_EQ(none.mode, privNone);
  EXPECT_EQ(none.panelPort, 8443);

  connectAs("root", srv.value("ROOT_PASSWORD"));
  auto ctx = privCtx(s);
  auto fail = runOn(ctx.client, "echo out; echo err >&2; exit 7");
  EXPECT_EQ(fail.output, "out\nerr\n");
  EXPECT_NE(fail.error.find('7'), std::string::npos);
  auto in = runOnStdin(ctx.client, "tr a-z A-Z", "hello\nworld");
  EXPECT_EQ(in.output, "HELLO\nWORLD");
  EXPECT_TRUE(in.ok());

  for (auto [port, expected] :
       std::vector<std::pair<int, int>>{{0, 8443}, {-5, 8443}, {65536, 8443}, {9000, 9000}}) {
    {
      std::lock_guard lock(s.mu);
      s.remotePanelPort = port;
    }
    EXPECT_EQ(privCtxPort(s).panelPort, expected);
  }
}

TEST(SshRunnerText, ParseKVAndQuoting) {
  const std::string out = "noise KEY=no\r\n  KEY=first value \r\nKEY=second\nEMPTY=\n";
  EXPECT_EQ(parseKV(out, "KEY="), "first value");
  EXPECT_EQ(parseKV(out, "EMPTY="), "");
  EXPECT_EQ(parseKV(out, "MISSING="), "");
  EXPECT_EQ(parseKV(out, "key="), "");

  EXPECT_EQ(shSingleQuote(""), "''");
  EXPECT_EQ(shSingleQuote("a b"), "'a b'");
  EXPECT_EQ(shSingleQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shSingleQuote("$x `y` \"z\""), "'$x `y` \"z\"'");
}

}  // namespace
}  // namespace kestrava::ssh
