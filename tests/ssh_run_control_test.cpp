// What every server command goes through, against the booted Debian test server (testenv/server):
// a deadline that stops the command on the server too, cancelling, a disconnect that does not
// wait for a hung command, login noise around the answer, other login shells and servers that
// speak German, Russian or Vietnamese (the server's own switches: server-switch).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ssh/known_hosts.h"
#include "ssh/runner.h"
#include "ssh/session.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::ssh {
namespace {

using Clock = std::chrono::steady_clock;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class SshRunControl : public ::testing::Test {
 protected:
  SshRunControl() { EXPECT_TRUE(saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}})); }
  ~SshRunControl() override { sshDisconnect(s); }

  PrivCtx connectAs(const std::string& userKey, const std::string& passwordKey) {
    std::string user = userKey.empty() ? "root" : srv.value(userKey);
    auto r = sshConnectCore(s, srv.addr(), 22, user, srv.value(passwordKey), "", false);
    EXPECT_TRUE(r.ok) << r.message;
    return privCtx(s);
  }
  // Processes on the server whose command line holds `tag`, as the server's root sees them.
  std::string leftOver(const std::string& tag) {
    return srv.exec("pgrep -af '" + tag + "' | grep -v pgrep || true");
  }

  SshTestServer& srv = SshTestServer::get({.booted = true});
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  sshSession s;
};

// A command past its deadline answers with the deadline message and leaves nothing behind on the
// server: not the command, not a child it put in the background, under root, sudo with and
// without a password, and as a plain account.
TEST_F(SshRunControl, DeadlineStopsTheCommandOnTheServer) {
  struct Case {
    std::string user, password;
    bool priv;
  };
  std::vector<Case> cases = {{"", "ROOT_PASSWORD", true},
                             {"SUDO_NOPASS_USER", "SUDO_NOPASS_PASSWORD", true},
                             {"SUDO_PASS_USER", "SUDO_PASS_PASSWORD", true},
                             {"PLAIN_USER", "PLAIN_PASSWORD", false}};
  const RunLimits limits{std::chrono::seconds(3), false};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto ctx = connectAs(c.user, c.password);
    std::string tag = "100" + std::to_string(++n);
    std::string cmd = "echo started; sleep " + tag + "1 & sleep " + tag + "2; echo never";
    auto start = Clock::now();
    auto r = c.priv ? runPriv(ctx.client, ctx.mode, ctx.password, cmd, limits)
                    : runOn(ctx.client, cmd, limits);
    double took = secondsSince(start);
    EXPECT_EQ(r.error, deadlineMessage(std::chrono::seconds(3)));
    EXPECT_EQ(r.output, "started\n");
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 8.0);
    EXPECT_EQ(leftOver("sleep " + tag), "");
  }
}

TEST_F(SshRunControl, CancelStopsALongCommandAndDisconnectNeverWaitsForOne) {
  auto ctx = connectAs("SUDO_PASS_USER", "SUDO_PASS_PASSWORD");
  auto running = std::async(std::launch::async, [&] {
    return runPriv(ctx.client, ctx.mode, ctx.password, "sleep 2001", kInstallLimits);
  });
  // A short command beside it is not cancellable and not cancelled.
  auto beside = std::async(std::launch::async, [&] {
    return runOn(ctx.client, "sleep 2; echo fine", RunLimits{std::chrono::seconds(30), false});
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(runctl::cancelRunning(ctx.client.get()), 1);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.get().error, errCancelled);
  EXPECT_EQ(beside.get().output, "fine\n");
  EXPECT_EQ(leftOver("sleep 2001"), "");

  auto hung = std::async(std::launch::async, [&] { return runOn(ctx.client, "sleep 2002"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto start = Clock::now();
  sshDisconnect(s);
  EXPECT_LT(secondsSince(start), 2.0);
  ASSERT_EQ(hung.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(hung.get().ok());
  srv.exec("pkill -f 'sleep 2002' || true");
}

// A banner, a message of the day, an sshrc and start-up files that talk on both streams (a
// failing mesg, a complaining stty), one of them printing what a probe looks for: the answers
// stay exact and the printed marker grants no rights.
TEST_F(SshRunControl, LoginNoiseStaysOutOfTheAnswer) {
  srv.serverSwitch("banner on");
  srv.serverSwitch("chatty on");
  srv.exec("sed -i '1i echo __OK__' /home/kuser/.bashrc");
  // The noise is really there for a command sent without the runner.
  auto ctx = connectAs("", "ROOT_PASSWORD");
  auto raw = ctx.client->exec("true");
  ASSERT_TRUE(raw);
  auto [noise, status] = (*raw)->collect();
  EXPECT_NE(noise.find("mesg: ttyname failed"), std::string::npos) << noise;
  EXPECT_NE(noise.find("sshrc"), std::string::npos) << noise;

  EXPECT_EQ(ctx.mode, privRoot);
  auto r = runOn(ctx.client, "id -u");
  EXPECT_EQ(r.output, "0\n");
  auto tricky = runOn(ctx.client, "printf 'a\\\\b\\n%s\\n' \"it's\"; printf 'no newline'; exit 3");
  EXPECT_EQ(tricky.output, "a\\b\nit's\nno newline");
  EXPECT_EQ(tricky.error, "ssh: process exited with status 3");

  auto plain = connectAs("PLAIN_USER", "PLAIN_PASSWORD");
  EXPECT_EQ(plain.mode, privNone);
  srv.serverSwitch("reset");
}

// dash, zsh or fish as the login shell of a sudo account (its start-up files talking), a system
// locale in German, Russian or Vietnamese: the same answers, in English, while a command sent
// without the runner really gets the server's language.
TEST_F(SshRunControl, OtherLoginShellsAndLocalesGiveTheSameReadings) {
  srv.serverSwitch("chatty on");
  struct Case {
    const char* shell;
    const char* locale;
    const char* noSuchFile;  // what ls says there
  };
  const Case cases[] = {{"dash", "de_DE.UTF-8", "Verzeichnis"},
                        {"zsh", "ru_RU.UTF-8", "Нет такого файла"},
                        {"fish", "vi_VN.UTF-8", "Không có tập tin"},
                        {"bash", "de_DE.UTF-8", "Verzeichnis"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + " " + c.locale);
    srv.serverSwitch(std::string("shell kadmin ") + c.shell);
    srv.serverSwitch(std::string("locale ") + c.locale);
    auto ctx = connectAs("SUDO_NOPASS_USER", "SUDO_NOPASS_PASSWORD");
    EXPECT_EQ(ctx.mode, privSudoNoPassword);
    auto raw = ctx.client->exec("ls /nonexistent-kestrava");
    ASSERT_TRUE(raw);
    auto [local, status] = (*raw)->collect();
    EXPECT_NE(local.find(c.noSuchFile), std::string::npos) << local;

    for (bool priv : {false, true}) {
      SCOPED_TRACE(priv);
      const std::string cmd = "ls /nonexistent-kestrava 2>&1; printf '%s\\n' 'x\\y' \"$0\"";
      auto r = priv ? runPriv(ctx.client, ctx.mode, ctx.password, cmd) : runOn(ctx.client, cmd);
      EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("x\\y\n"), std::string::npos) << r.output;
    }
    sshDisconnect(s);
  }
  srv.serverSwitch("reset");
}

}  // namespace
}  // namespace kestrava::ssh
