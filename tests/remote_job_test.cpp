// Installs and uninstalls run on the server as jobs detached from the SSH connection. Against the
// booted Debian test server (a transient systemd unit), or with KESTRAVA_TEST_SERVER=namespaces
// the namespace server (a session of its own): a connection killed half way leaves the install to
// finish and the call follows it again once the link is back; a bridge that ends half way (the
// window closed) leaves it to finish too, and the next connect's status tells how it ended, once;
// a cancel and a deadline stop the job on the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "remote/layout.h"
#include "remote/server_job.h"
#include "remote/updater_run.h"
#include "ssh/known_hosts.h"
#include "ssh/runner.h"
#include "tests/support/bridge_process.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using Clock = std::chrono::steady_clock;
using kestrava::testing::BridgeProcess;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

// The distribution's real install script, held up a few seconds before it starts.
std::string slowInstallScript() {
  std::ifstream in(std::string(KESTRAVA_SOURCE_DIR) + "/testenv/distribution/install.sh");
  std::stringstream real;
  real << in.rdbuf();
  std::string script = real.str();
  // Route bodies get {{BASE}} filled in; the version is ours to choose.
  const std::string version = "{{VERSION}}";
  script.replace(script.find(version), version.size(), "1.0.0-slow");
  return "echo 'script begun'\nsleep 6\n" + script;
}

class RemoteJob : public ::testing::Test {
 protected:
  RemoteJob() {
    EXPECT_TRUE(ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}}));
    testing::pointManagerAt(root.path(), srv.distribution(), testing::freeTcpPort());
    srv.exec(
        "systemctl stop kestrava kestrava-updater.path 2>/dev/null; rm -rf /opt/kestrava "
        "/etc/systemd/system/kestrava* /run/job-*; userdel kestrava 2>/dev/null; "
        "systemctl stop 'kestrava-manager-job-*' 2>/dev/null; "
        "pkill -KILL -f 'kestrava-manager/jo[b].sh'; rm -rf /var/lib/kestrava-manager; true");
  }
  ~RemoteJob() override { srv.distribution().control(Json::object()); }

  std::unique_ptr<BridgeProcess> connectedBridge() {
    auto b = std::make_unique<BridgeProcess>(std::vector<std::string>{
        "LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config",
        "SSL_CERT_FILE=" + srv.distribution().caFile()});
    auto c = b->call("SSHConnect", {srv.addr(), 22, srv.value("SUDO_NOPASS_USER"),
                                    srv.value("SUDO_NOPASS_PASSWORD"), false});
    EXPECT_EQ(c["result"]["ok"], true) << c.dump();
    return b;
  }
  void serveScript(const std::string& script) {
    srv.distribution().control(Json{{"routes", {{"/install.sh", {{"body", script}}}}}});
  }
  // Polls a shell test inside the server until it holds.
  bool insideWhen(const std::string& test, std::chrono::seconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (srv.exec("if " + test + "; then echo yes; fi") == "yes\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
  }
  bool jobStarted() {
    return insideWhen(std::string("grep -q '^pid=' ") + kJobRecord, std::chrono::seconds(30));
  }
  bool jobEnded() {
    return insideWhen(std::string("grep -q '^exit=' ") + kJobRecord, std::chrono::seconds(90));
  }
  // The status as a bridge sees it once it is connected (again).
  Json statusOf(BridgeProcess& b) {
    Json st;
    auto until = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < until) {
      st = b.call("RemoteStatus")["result"];
      if (st["reachable"] == true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return st;
  }
  // A finished install on the server, told once by the next status.
  void expectInstalledAndToldOnce(BridgeProcess& b) {
    EXPECT_EQ(srv.exec("systemctl is-active kestrava"), "active\n")
        << srv.exec(std::string("cat ") + kJobLog);
    Json st = statusOf(b);
    EXPECT_EQ(st["installed"], true) << st.dump();
    ASSERT_TRUE(st["lastJob"].is_object()) << st.dump();
    EXPECT_EQ(st["lastJob"]["operation"], "install");
    EXPECT_EQ(st["lastJob"]["state"], "ok");
    EXPECT_NE(st["lastJob"]["endedAt"], "");
    std::string msg = st["lastJob"]["message"];
    EXPECT_EQ(msg.rfind("Lần cài đặt/cập nhật Kestrava bắt đầu lúc ", 0), 0u) << msg;
    EXPECT_NE(msg.find("đã hoàn tất thành công"), std::string::npos) << msg;
    EXPECT_TRUE(b.call("RemoteStatus")["result"]["lastJob"].is_null());
  }

  SshTestServer& srv = SshTestServer::get({.distribution = true, .booted = true});
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
};

// The connection dies half way (the server's sshd processes killed); the session gets it back by
// itself and the call follows the job again, so its answer is how the install ended.
TEST_F(RemoteJob, InstallGoesOnWhenTheConnectionIsKilledAndTheCallFollowsItAgain) {
  serveScript(slowInstallScript());
  auto bridge = connectedBridge();
  int pending = bridge->send("RemoteInstall");
  ASSERT_TRUE(jobStarted());
  // Root's own folder; the log and the script are root's alone, the record readable by all.
  EXPECT_EQ(srv.exec(std::string("stat -c '%U %a %n' ") + kJobDir + " " + kJobScript + " " +
                     kJobLog + " " + kJobRecord),
            std::string("root 755 ") + kJobDir + "\nroot 600 " + kJobScript + "\nroot 600 " +
                kJobLog + "\nroot 644 " + kJobRecord + "\n");
  srv.killConnections();

  auto answer = bridge->wait(pending, std::chrono::seconds(90))["result"];
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["message"], "Đã cài đặt/cập nhật Kestrava trên VPS.");
  std::string out = answer["output"];
  EXPECT_EQ(out.rfind("script begun\n", 0), 0u) << out;
  EXPECT_NE(out.find("==> Xong: Kestrava 1.0.0-slow"), std::string::npos) << out;
  std::vector<std::string> states;
  for (const auto& e : bridge->events()) {
    if (e["event"] == "ssh:state") states.push_back(e["data"]["state"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"reconnecting", "connected"}));
  EXPECT_EQ(srv.exec("systemctl is-active kestrava"), "active\n");
  // The answer told it.
  EXPECT_TRUE(statusOf(*bridge)["lastJob"].is_null());
}

TEST_F(RemoteJob, InstallFinishesAfterTheWindowClosed) {
  serveScript(slowInstallScript());
  {
    auto bridge = connectedBridge();
    bridge->send("RemoteInstall");
    ASSERT_TRUE(jobStarted());
    // The window's process ends as soon as its loop returns, calls in flight or not.
    ::kill(bridge->pid(), SIGKILL);
    bridge->closeAndWait();
  }
  // The old way ended here: the install's next line went to a channel that was gone.
  ASSERT_TRUE(jobEnded());
  auto next = connectedBridge();
  expectInstalledAndToldOnce(*next);
}

TEST_F(RemoteJob, CancelStopsTheJobOnTheServer) {
  serveScript("echo begun\nsleep 3001\ntouch /run/job-ran-on\n");
  auto bridge = connectedBridge();
  int pending = bridge->send("RemoteInstall");
  ASSERT_TRUE(jobStarted());
  // The cancel reaches the call once it waits for the job.
  auto until = Clock::now() + std::chrono::seconds(20);
  std::string cancelled;
  while (Clock::now() < until && cancelled != "Đã yêu cầu hủy thao tác đang chạy trên VPS.") {
    cancelled = bridge->call("RemoteCancel")["result"]["message"];
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(cancelled, "Đã yêu cầu hủy thao tác đang chạy trên VPS.");
  auto answer = bridge->wait(pending, std::chrono::seconds(60))["result"];
  EXPECT_EQ(answer["message"], "Cài đặt thất bại: " + ssh::errCancelled) << answer.dump();
  EXPECT_EQ(srv.exec("pgrep -f 'sleep [3]001'; ls /run/job-ran-on 2>/dev/null; echo end"), "end\n");
  EXPECT_NE(srv.exec(std::string("cat ") + kJobRecord).find("stopped=cancel\n"), std::string::npos);
  // The user saw the cancel in the answer.
  EXPECT_TRUE(statusOf(*bridge)["lastJob"].is_null());
}

TEST_F(RemoteJob, DeadlineStopsTheJobOnTheServer) {
  ssh::sshSession s;
  auto c = ssh::sshConnectCore(s, srv.addr(), 22, "root", srv.value("ROOT_PASSWORD"), "", false);
  ASSERT_TRUE(c.ok) << c.message;
  auto ctx = ssh::privCtx(s);
  ssh::RunLimits limits{std::chrono::seconds(4), false};
  auto job = runJob(ctx, kJobInstall, "echo begun; sleep 3002; touch /run/job-ran-on", limits);
  EXPECT_EQ(job.result.error, ssh::deadlineMessage(limits.deadline));
  EXPECT_EQ(job.result.output, "begun\n");
  EXPECT_EQ(srv.exec("pgrep -f 'sleep [3]002'; ls /run/job-ran-on 2>/dev/null; echo end"), "end\n");
  auto rec = parseJobProbe(ssh::runOn(ctx.client, jobProbe()).output);
  EXPECT_EQ(jobState(rec), "timeout");
  EXPECT_TRUE(rec.seen);  // the answer told it

  // A job that ends by itself answers its output and status as the command would have.
  auto failing = runJob(ctx, kJobUninstall, "echo 'half'; exit 4", {std::chrono::seconds(30)});
  EXPECT_EQ(failing.result.output, "half\n");
  EXPECT_EQ(failing.result.error, "ssh: process exited with status 4")
      << srv.exec(std::string("cat ") + kJobRecord + "; ps -eo pid,pgid,sid,args");
  ssh::sshDisconnect(s);
}

// A status probe that hangs (here systemctl never answers) returns at its deadline with the
// message, shows none of the half it read (that would say "not installed"), and leaves nothing
// running on the server.
TEST_F(RemoteJob, HungStatusProbeAnswersAtItsDeadlineAndLeavesNothing) {
  auto b = connectedBridge();
  srv.exec(
      "printf '#!/bin/sh\\nexec sleep 4242\\n' >/usr/local/bin/systemctl && "
      "chmod 0755 /usr/local/bin/systemctl");
  auto start = Clock::now();
  Json st = b->call("RemoteStatus")["result"];
  auto took = std::chrono::duration<double>(Clock::now() - start).count();
  srv.exec("rm -f /usr/local/bin/systemctl");
  EXPECT_EQ(st["reachable"], false) << st.dump();
  EXPECT_EQ(st["message"],
            "Không chạy được lệnh trên VPS: " + ssh::deadlineMessage(ssh::kProbeLimits.deadline));
  EXPECT_GE(took, 19.0);
  EXPECT_LT(took, 30.0);
  EXPECT_TRUE(insideWhen("! pgrep -f 'slee[p] 4242' >/dev/null", std::chrono::seconds(5)))
      << srv.exec("ps -eo pid,args");
}

// An update is the server's updater's own run, detached from the connection by nature: a window
// closed right after asking for it learns at the next connect how it ended, once, as for an
// install; a failed one says so and where to look.
TEST_F(RemoteJob, UpdaterRunIsToldByTheNextStatusOnce) {
  auto first = connectedBridge();
  ASSERT_EQ(first->call("RemoteInstall")["result"]["ok"], true);
  ASSERT_TRUE(first->call("RemoteStatus")["result"]["lastJob"].is_null());
  struct Case {
    std::string version;
    std::string state;
    std::string words;
  };
  const Case cases[] = {
      {"1.5.0", "ok", "đã hoàn tất thành công"},
      {"1.6.0;reboot", "failed", "Bấm 'Xem log cập nhật' để xem chi tiết."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto b = connectedBridge();
    ASSERT_EQ(b->call("RemoteUpdate", {c.version})["result"]["ok"], true);
    ::kill(b->pid(), SIGKILL);
    b->closeAndWait();
    ASSERT_TRUE(
        insideWhen("systemctl show -p ActiveState --value kestrava-updater.service | "
                   "grep -qx -e inactive -e failed && grep -q '\"targetVersion\":\"" +
                       c.version.substr(0, 5) + "' " + kUpdateResultFile,
                   std::chrono::seconds(120)))
        << srv.exec(
               "systemctl status --no-pager kestrava-updater.path kestrava-updater.service; "
               "cat /opt/kestrava/data/update-request.json " +
               std::string(kUpdateResultFile));
    auto next = connectedBridge();
    Json st = statusOf(*next);
    ASSERT_TRUE(st["lastJob"].is_object()) << st.dump();
    EXPECT_EQ(st["lastJob"]["operation"], "update");
    EXPECT_EQ(st["lastJob"]["state"], c.state);
    EXPECT_NE(st["lastJob"]["endedAt"], "");
    std::string msg = st["lastJob"]["message"];
    EXPECT_EQ(msg.rfind("Lần cập nhật Kestrava bắt đầu lúc ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.words), std::string::npos) << msg;
    EXPECT_TRUE(next->call("RemoteStatus")["result"]["lastJob"].is_null());
  }
}

// How a record reads, from what the probe printed.
TEST(JobRecordReading, StateOfEachKindOfRecord) {
  const std::string base = "JOB_id=K1\nJOB_op=install\nJOB_started=1000\nJOB_boot=b\n";
  struct Case {
    std::string more;
    std::string state;
    bool reported;
  };
  const Case cases[] = {
      {"", "", false},
      {"JOB_bootnow=b\nJOB_now=1010\nJOB_alive=no\n", "running", true},  // not yet started
      {"JOB_pid=7\nJOB_alive=yes\nJOB_bootnow=b\nJOB_now=5000\n", "running", true},
      {"JOB_pid=7\nJOB_alive=no\nJOB_bootnow=b\nJOB_now=5000\n", "interrupted", true},
      {"JOB_bootnow=c\nJOB_now=1010\nJOB_alive=no\n", "interrupted", true},  // rebooted since
      {"JOB_pid=7\nJOB_exit=0\nJOB_ended=1100\nJOB_alive=no\n", "ok", true},
      {"JOB_pid=7\nJOB_exit=0\nJOB_ended=1100\nJOB_seen=1200\n", "ok", false},
      {"JOB_pid=7\nJOB_exit=2\nJOB_ended=1100\n", "failed", true},
      {"JOB_pid=7\nJOB_stopped=cancel\nJOB_ended=1100\n", "cancelled", true},
      {"JOB_pid=7\nJOB_alive=yes\nJOB_seen=1\n", "running", true},
  };
  for (const auto& c : cases) {
    auto rec = parseJobProbe(c.more.empty() && c.state.empty() ? "" : base + c.more);
    EXPECT_EQ(jobState(rec), c.state) << c.more;
    EXPECT_EQ(jobReport(rec).has_value(), c.reported) << c.more;
  }
}

// How the updater's run reads, from what systemd printed (times: uptime 1000 s at 50000).
TEST(UpdaterRunReading, StateOfEachRun) {
  const std::string base =
      "UPD_LoadState=loaded\nUPD_InvocationID=0a1b\nUPD_ExecMainStartTimestampMonotonic=900000000\n"
      "UPD_uptime=1000.00\nUPD_now=50000\n";
  struct Case {
    std::string more;
    std::string state;  // "" when nothing is reported
  };
  const Case cases[] = {
      {"UPD_ActiveState=activating\nUPD_Result=success\n", "running"},
      {"UPD_ActiveState=inactive\nUPD_Result=success\nUPD_ExecMainExitTimestampMonotonic="
       "950000000\n",
       "ok"},
      {"UPD_ActiveState=failed\nUPD_Result=exit-code\nUPD_ExecMainStatus=1\n", "failed"},
      {"UPD_ActiveState=failed\nUPD_Result=signal\n", "interrupted"},
      {"UPD_ActiveState=failed\nUPD_Result=timeout\n", "timeout"},
      {"UPD_ActiveState=inactive\nUPD_Result=success\nUPD_seen=0a1b\n", ""},
      {"UPD_ActiveState=activating\nUPD_seen=0a1b\n", "running"},
  };
  for (const auto& c : cases) {
    auto report = updaterReport(parseUpdaterProbe(base + c.more));
    EXPECT_EQ(report ? report->state : "", c.state) << c.more;
  }
  auto ended = parseUpdaterProbe(base + cases[1].more);
  EXPECT_EQ(ended.started, 49900);
  EXPECT_EQ(ended.ended, 49950);
  // Never ran this boot, or not installed (systemd answers for a unit it did not find).
  EXPECT_FALSE(updaterReport(parseUpdaterProbe(
      "UPD_LoadState=loaded\nUPD_InvocationID=\nUPD_ExecMainStartTimestampMonotonic=0\n")));
  EXPECT_FALSE(updaterReport(
      parseUpdaterProbe("UPD_LoadState=not-found\n" + base.substr(21) + cases[1].more)));
  EXPECT_EQ(updaterSeenCommand("0a1b; reboot"), "true");
}

}  // namespace
}  // namespace kestrava::remote
