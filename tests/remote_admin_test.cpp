// Server administration against the test host of testenv/sshd: real sshd, sudo and PAM, the
// systemctl and journalctl stand-ins running the engine stand-in from its unit and drop-in, and
// the install script served by the distribution stand-in over TLS.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/base64.h"
#include "platform/text.h"
#include "remote/password.h"
#include "remote/server_config.h"
#include "remote/service.h"
#include "remote/status.h"
#include "remote/update_request.h"
#include "remote/whitelist.h"
#include "ssh/known_hosts.h"
#include "ssh/runner.h"
#include "ssh/tunnel.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

enum class Account { root, sudoNoPassword, sudoPassword, plain };

class RemoteAdminTest : public ::testing::Test {
 protected:
  RemoteAdminTest() { ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}}); }
  ~RemoteAdminTest() override { ssh::sshDisconnect(s); }

  std::string user(Account a) const {
    switch (a) {
      case Account::root:
        return "root";
      case Account::sudoNoPassword:
        return srv.value("SUDO_NOPASS_USER");
      case Account::sudoPassword:
        return srv.value("SUDO_PASS_USER");
      default:
        return srv.value("PLAIN_USER");
    }
  }
  std::string password(Account a) const {
    switch (a) {
      case Account::root:
        return srv.value("ROOT_PASSWORD");
      case Account::sudoNoPassword:
        return srv.value("SUDO_NOPASS_PASSWORD");
      case Account::sudoPassword:
        return srv.value("SUDO_PASS_PASSWORD");
      default:
        return srv.value("PLAIN_PASSWORD");
    }
  }
  void connectAs(Account a) {
    auto r = ssh::sshConnectCore(s, srv.addr(), 22, user(a), password(a), "", false);
    ASSERT_TRUE(r.ok) << r.message;
  }
  // A shell command run as root inside the server; its output lines joined with line feeds.
  std::string inside(const std::string& command) {
    return text::join(srv.command("exec " + command), "\n");
  }

  SshTestServer& srv = SshTestServer::get();
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  ssh::sshSession s;
};

TEST_F(RemoteAdminTest, StatusShowsEachAccountsRights) {
  struct Case {
    Account account;
    bool isRoot, privileged;
    std::string method;
  } cases[] = {
      {Account::root, true, true, "root"},
      {Account::sudoNoPassword, false, true, "sudo"},
      {Account::sudoPassword, false, true, "sudo (mật khẩu)"},
      {Account::plain, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(user(c.account));
    connectAs(c.account);
    RemoteStatus want;
    want.reachable = true;
    want.isRoot = c.isRoot;
    want.privileged = c.privileged;
    want.privMethod = c.method;
    EXPECT_EQ(Json(remoteStatus(s)), Json(want));
  }
}

// An account without rights gets noPrivMessage from every operation that needs root, and the
// server runs nothing for it but the privilege tests.
TEST_F(RemoteAdminTest, AccountWithoutRightsRunsNothing) {
  const std::string log = "/run/plain-commands.log";
  const std::string shell =
      "#!/bin/bash\nprintf '%s\\n' \"$2\" >> " + log + "\nexec /bin/bash \"$@\"\n";
  inside("echo " + base64::encode(shell) + " | base64 -d > /run/logshell && chmod 755 " +
         "/run/logshell && : > " + log + " && chmod 666 " + log + " && usermod -s /run/logshell " +
         user(Account::plain));
  connectAs(Account::plain);
  inside(": > " + log);  // the connect's own password-expiry check is none of the operations
  std::vector<ssh::SSHResult> results = {
      remoteInstall(s, "dist.example"), systemctl(s, "start", "x"),
      systemctl(s, "stop", "x"),        systemctl(s, "restart", "x"),
      remoteUninstall(s, true),         remoteSetConfig(s, remoteDefaultGatewayConfig()),
      remoteUpdate(s, "1.0", nullptr)};
  for (const auto& r : results) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, ssh::noPrivMessage);
    EXPECT_EQ(r.output, "");
  }
  EXPECT_EQ(remoteResetPassword(s).message, ssh::noPrivMessage);
  EXPECT_EQ(remoteWhitelistList(s).message, ssh::noPrivMessage);
  EXPECT_EQ(remoteWhitelistAdd(s, "1.2.3.4", "n").message, ssh::noPrivMessage);
  EXPECT_EQ(remoteWhitelistRemove(s, "1").message, ssh::noPrivMessage);

  auto commands = text::split(inside("cat " + log), '\n');
  EXPECT_GE(commands.size(), 10u);
  for (const auto& c : commands) {
    EXPECT_TRUE(c == "id -u" || c == "sudo -n bash -c true 2>/dev/null && echo __OK__" ||
                c == "sudo -S -p '' bash -c true 2>/dev/null && echo __OK__")
        << c;
  }
  inside("usermod -s /bin/bash " + user(Account::plain));
}

// The panel test follows the recorded port and matches it whole: with port 844, listeners on
// 8443 and 18443 do not count.
TEST_F(RemoteAdminTest, PanelProbeMatchesTheRecordedPortOnly) {
  connectAs(Account::root);
  ssh::setRemotePanelPort(s, 844);
  int near1 = srv.listenInside(8443);
  int near2 = srv.listenInside(18443);
  EXPECT_FALSE(remoteStatus(s).panelActive);
  int exact = srv.listenInside(844);
  EXPECT_TRUE(remoteStatus(s).panelActive);
  for (int fd : {near1, near2, exact}) ::close(fd);
  ssh::setRemotePanelPort(s, 0);  // none recorded: 8443
  int dflt = srv.listenInside(8443);
  EXPECT_TRUE(remoteStatus(s).panelActive);
  ::close(dflt);
}

}  // namespace
}  // namespace kestrava::remote
