// Server administration against the booted Debian test server of testenv/server: real sshd,
// sudo, PAM, systemd and journald running the engine stand-in from its unit and drop-in, and the
// install script served by the distribution stand-in over TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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
#include "tests/support/bridge_process.h"
#include "tests/support/command_lines.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using kestrava::testing::ArgvWatch;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

enum class Account { root, sudoNoPassword, sudoPassword, plain };

class RemoteAdminTest : public ::testing::Test {
 protected:
  RemoteAdminTest() { EXPECT_TRUE(ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}})); }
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
  // The exact bytes a shell command run as root inside the server printed.
  std::string insideBytes(const std::string& command) {
    // The control channel reads lines: the Base64 text with its own line end arrives whole.
    auto lines = srv.command("exec { " + command + "; } 2>&1 | base64 -w0; echo");
    auto b = base64::decode(lines.empty() ? "" : lines.back());
    return b ? *b : "<undecodable>";
  }
  // The same without its final line feed.
  std::string inside(const std::string& command) {
    std::string out = insideBytes(command);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Polls the status until `done` holds (at most 20 s) and returns the last one.
  RemoteStatus statusWhen(const std::function<bool(const RemoteStatus&)>& done) {
    RemoteStatus st;
    for (int i = 0; i < 100; ++i) {
      st = remoteStatus(s);
      if (done(st)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return st;
  }
  void install() {
    auto r = remoteInstall(s, dist().host());
    ASSERT_TRUE(r.ok) << r.message << "\n" << r.output;
  }
  void uninstallAll() {
    inside(
        "systemctl stop kestrava kestrava-updater.path 2>/dev/null; rm -rf /opt/kestrava "
        "/etc/systemd/system/kestrava* /run/script-ran; userdel kestrava 2>/dev/null; true");
  }
  testing::DistributionStandin& dist() { return srv.distribution(); }

  SshTestServer& srv = SshTestServer::get({.distribution = true, .booted = true});
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  ssh::sshSession s;
};

// On the stock server and on one that talks at every login (a banner, a message of the day, an
// sshrc, start-up files printing on both streams): the same readings.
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
  for (bool noisy : {false, true}) {
    if (noisy) {
      srv.serverSwitch("banner on");
      srv.serverSwitch("chatty on");
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(user(c.account) + (noisy ? " noisy" : ""));
      connectAs(c.account);
      RemoteStatus want;
      want.reachable = true;
      want.isRoot = c.isRoot;
      want.privileged = c.privileged;
      want.privMethod = c.method;
      EXPECT_EQ(Json(remoteStatus(s)), Json(want));
    }
  }
  srv.serverSwitch("reset");
}

// A server without sudo (a minimal image): an account that would be an administrator elsewhere
// is told it has no rights, and root still has them.
TEST_F(RemoteAdminTest, WithoutSudoOnlyRootHasRights) {
  srv.serverSwitch("sudo off");
  connectAs(Account::sudoNoPassword);
  auto st = remoteStatus(s);
  EXPECT_TRUE(st.reachable);
  EXPECT_FALSE(st.privileged);
  EXPECT_EQ(st.privMethod, "");
  auto r = remoteInstall(s, dist().host());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, ssh::noPrivMessage);
  EXPECT_EQ(inside("test -e /opt/kestrava && echo installed || echo none"), "none");
  connectAs(Account::root);
  st = remoteStatus(s);
  EXPECT_TRUE(st.privileged);
  EXPECT_EQ(st.privMethod, "root");
  srv.serverSwitch("reset");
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

  // The runner hands every command to /bin/sh Base64-encoded (ssh/run_control.h): read it back.
  auto unwrap = [](const std::string& line) {
    const std::string head = "exec /bin/sh -c 'eval \"$(printf %s ";
    size_t end = line.find(" | base64 -d");
    if (line.rfind(head, 0) != 0 || end == std::string::npos) return line;
    auto script = base64::decode(line.substr(head.size(), end - head.size()));
    if (!script) return line;
    size_t open = script->find("\n(\n");
    size_t close = script->rfind("\n)\n");
    if (open == std::string::npos || close == std::string::npos || close < open + 3) return line;
    return script->substr(open + 3, close - open - 3);
  };
  std::vector<std::string> commands;
  for (const auto& c : text::split(inside("cat " + log), '\n')) commands.push_back(unwrap(c));
  // The rights are probed once for the connection: every failed sudo is a logged incident.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"id -u", "sudo -n bash -c true 2>/dev/null && echo __OK__",
                                      "sudo -S -p '' bash -c true 2>/dev/null && echo __OK__"}));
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
  // An IPv6 address whose last group reads like the port is no panel either.
  inside("ip -6 addr add fd00::8443/128 dev lo 2>/dev/null; true");
  int v6 = -1;
  std::thread([&] {
    srv.enterServerNetwork();
    v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(2222);
    ::inet_pton(AF_INET6, "fd00::8443", &a.sin6_addr);
    ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(v6, 1), 0);
  }).join();
  EXPECT_FALSE(remoteStatus(s).panelActive);
  ::close(v6);
  int dflt = srv.listenInside(8443);
  EXPECT_TRUE(remoteStatus(s).panelActive);
  ::close(dflt);
}

// Changes of the server on one connection wait for each other, whichever caller asks.
TEST_F(RemoteAdminTest, ChangesOnOneConnectionRunInTurn) {
  connectAs(Account::root);
  std::future<ssh::SSHResult> second;
  {
    ssh::ServerChange first(s);
    second = std::async(std::launch::async, [&] { return remoteUninstall(s, false); });
    EXPECT_EQ(second.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
  }
  EXPECT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The whole life of an installation as the account with a sudo password would drive it; that
// password (quotes, blanks, $ and a backslash-free backtick) never shows in any process's
// arguments on the machine.
TEST_F(RemoteAdminTest, InstallDriveAndUninstall) {
  uninstallAll();
  connectAs(Account::sudoPassword);
  ArgvWatch watch({password(Account::sudoPassword)});

  install();
  auto st = statusWhen([](const RemoteStatus& x) { return x.active && x.panelActive; });
  EXPECT_TRUE(st.installed);
  EXPECT_TRUE(st.active);
  EXPECT_TRUE(st.panelActive);
  EXPECT_EQ(st.version, inside("head -n1 /opt/kestrava/bin/installed-version"));
  EXPECT_FALSE(st.version.empty());

  EXPECT_EQ(Json(systemctl(s, "stop", "stopped")), Json(ssh::okResult("stopped")));
  st = statusWhen([](const RemoteStatus& x) { return !x.panelActive; });
  EXPECT_FALSE(st.active);
  EXPECT_FALSE(st.panelActive);
  EXPECT_TRUE(systemctl(s, "start", "started").ok);
  EXPECT_TRUE(statusWhen([](const RemoteStatus& x) { return x.active && x.panelActive; }).active);
  std::string before = inside("pgrep -o -f '^/opt/kestrava/bin/kestrava -data'");
  EXPECT_TRUE(systemctl(s, "restart", "restarted").ok);
  EXPECT_TRUE(statusWhen([](const RemoteStatus& x) { return x.active && x.panelActive; }).active);
  EXPECT_NE(inside("pgrep -o -f '^/opt/kestrava/bin/kestrava -data'"), before);
  auto bad = systemctl(s, "frobnicate", "never");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message.rfind("systemctl frobnicate thất bại: ", 0), 0u) << bad.message;

  auto one = remoteLogs(s, 1);
  EXPECT_TRUE(one.ok);
  EXPECT_EQ(one.message, "Log dịch vụ (mới nhất)");
  EXPECT_EQ(text::split(one.output, '\n').size(), 1u) << one.output;
  auto many = remoteLogs(s, 0);
  EXPECT_GT(text::split(many.output, '\n').size(), 1u) << many.output;
  EXPECT_LE(text::split(many.output, '\n').size(), 100u);

  auto pw = remoteGetPassword(s);
  EXPECT_TRUE(pw.available) << pw.message;
  EXPECT_EQ(pw.username, "admin");
  EXPECT_EQ(pw.password, inside("cat /opt/kestrava/data/initial-admin-password.txt"));
  auto reset = remoteResetPassword(s);
  EXPECT_TRUE(reset.available) << reset.message;
  EXPECT_EQ(reset.message, "Đã đặt lại mật khẩu.");
  EXPECT_NE(reset.password, pw.password);
  EXPECT_EQ(reset.password, inside("cat /opt/kestrava/data/initial-admin-password.txt"));
  EXPECT_TRUE(statusWhen([](const RemoteStatus& x) { return x.active; }).active);

  auto kept = remoteUninstall(s, false);
  EXPECT_EQ(Json(kept),
            Json(ssh::okResult("Đã gỡ cài đặt Kestrava khỏi VPS (giữ lại thư mục dữ liệu).")));
  EXPECT_EQ(inside("ls /opt/kestrava; id kestrava >/dev/null 2>&1 && echo account"), "data");
  st = remoteStatus(s);
  EXPECT_FALSE(st.installed);
  EXPECT_FALSE(st.active);
  EXPECT_EQ(st.version, "");
  auto gone = remoteUninstall(s, true);
  EXPECT_EQ(gone.message, "Đã gỡ cài đặt và xóa toàn bộ dữ liệu trên VPS.");
  EXPECT_EQ(inside("ls -d /opt/kestrava 2>/dev/null; echo end"), "end");

  EXPECT_EQ(watch.finish(), std::vector<std::string>{});
  EXPECT_GT(watch.scans(), 10);
}

// The script is run only when it arrived whole, and a failing one reports its status and output.
TEST_F(RemoteAdminTest, InstallScriptRunsOnlyWhenWhole) {
  uninstallAll();
  connectAs(Account::root);
  // A script whose first half would leave a mark if it ran.
  std::string script =
      "#!/bin/bash\ntouch /run/script-ran\n# " + std::string(200000, 'x') + "\necho second half\n";
  dist().control(Json{{"routes", {{"/install.sh", {{"body", script}, {"cutAfter", 1000}}}}}});
  dist().clearRequests();
  std::string tmpFiles = inside("ls /tmp | grep -c '^tmp\\.'");
  auto cut = remoteInstall(s, dist().host());
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.message.rfind("Cài đặt thất bại: ", 0), 0u) << cut.message;
  EXPECT_NE(cut.output.find("Không tải được script cài đặt: "), std::string::npos) << cut.output;
  EXPECT_EQ(inside("ls /run/script-ran 2>/dev/null; ls /tmp | grep -c '^tmp\\.'"), tmpFiles);
  // curl failed, then wget tried once.
  EXPECT_EQ(dist().requests(),
            (std::vector<std::string>{"https /install.sh", "https /install.sh"}));

  dist().control(
      Json{{"routes", {{"/install.sh", {{"body", "echo \"doing $((6*7))\"\nexit 3\n"}}}}}});
  auto failing = remoteInstall(s, dist().host());
  EXPECT_EQ(Json(failing), Json(ssh::failResult(
                               "Cài đặt thất bại: ssh: process exited with status 3", "doing 42")));
  dist().control(Json::object());
}

// Reading the configuration copy, saving with the server's rules, the exact drop-in and copy
// bytes, the engine started with exactly the drop-in's arguments, and a configuration the
// engine cannot run with.
TEST_F(RemoteAdminTest, ConfigurationReadSaveAndApply) {
  uninstallAll();
  connectAs(Account::sudoNoPassword);
  install();
  auto port = [&] {
    std::lock_guard lock(s.mu);
    return s.remotePanelPort;
  };

  inside("rm -f " + std::string(kConfigCopyPath));
  EXPECT_EQ(Json(remoteGetConfig(s)),
            Json(RemoteConfigResult{true, "", remoteDefaultGatewayConfig()}));
  EXPECT_EQ(port(), 8443);
  inside("echo '{\"panelPort\": 9000, \"nativeInbound\": true, \"lanPublic\": true}' > " +
         std::string(kConfigCopyPath));
  auto read = remoteGetConfig(s).config;
  EXPECT_EQ(read.panelPort, 9000);
  EXPECT_TRUE(read.nativeInbound);
  EXPECT_FALSE(read.lanPublic);
  EXPECT_EQ(port(), 9000);

  GatewayConfig bad = remoteDefaultGatewayConfig();
  bad.tlsCertFile = "/home/u/c.pem";
  bad.tlsKeyFile = "/etc/ssl/k.pem";
  EXPECT_EQ(remoteSetConfig(s, bad).message,
            "chứng chỉ TLS dưới /root hoặc /home không đọc được bởi dịch vụ (ProtectHome). Hãy "
            "đặt tại /etc/ssl hoặc /opt/kestrava");
  EXPECT_EQ(port(), 9000);

  // Paths that systemd would otherwise expand or unquote.
  const std::string cert = "/etc/kv/a%20b$X.pem";
  const std::string key = "/etc/kv/it's\"a\".key";
  inside(
      "mkdir -p /etc/kv && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
      "-nodes -subj /CN=kv -days 2 -keyout " +
      ssh::shSingleQuote(key) + " -out " + ssh::shSingleQuote(cert) + " 2>/dev/null && chmod 644 " +
      ssh::shSingleQuote(key));
  GatewayConfig want = remoteDefaultGatewayConfig();
  want.panelHost = "0.0.0.0";
  want.panelPort = 9443;
  want.connectHost = "203.0.113.9";
  want.panelAllowCIDR = "10.0.0.0/8,127.0.0.1";
  want.nativeInbound = true;
  want.tlsCertFile = cert;
  want.tlsKeyFile = key;
  GatewayConfig typed = want;
  typed.panelAllowCIDR = " 10.0.0.0/8, 127.0.0.1 ";
  typed.tlsCertFile = " " + cert;
  auto saved = remoteSetConfig(s, typed);
  EXPECT_EQ(Json(saved), Json(ssh::okResult(savedConfigMessage(want)))) << saved.output;
  EXPECT_EQ(port(), 9443);
  EXPECT_EQ(insideBytes(std::string("cat ") + kOverridePath), remoteOverrideUnit(want));
  EXPECT_EQ(insideBytes(std::string("cat ") + kConfigCopyPath), dumpPretty(Json(want)));
  // The engine records its arguments before it serves the panel, maybe after the restart returned.
  EXPECT_TRUE(statusWhen([](const RemoteStatus& x) { return x.panelActive; }).panelActive);
  EXPECT_EQ(srv.engineArgv(),
            (std::vector<std::string>{"/opt/kestrava/bin/kestrava", "-data", "/opt/kestrava/data",
                                      "-mihomo", "/opt/kestrava/bin/mihomo", "-panel",
                                      "0.0.0.0:9443", "-proxy-host", "0.0.0.0", "-connect-host",
                                      "203.0.113.9", "-panel-allow-cidr", "10.0.0.0/8,127.0.0.1",
                                      "-native-inbound", "-tls-cert", cert, "-tls-key", key}));
  EXPECT_EQ(Json(remoteGetConfig(s)), Json(RemoteConfigResult{true, "", want}));

  // Files the engine cannot read: saved, but the service does not come up.
  GatewayConfig broken = remoteDefaultGatewayConfig();
  broken.panelPort = 9555;
  broken.tlsCertFile = "/etc/kv/missing.pem";
  broken.tlsKeyFile = "/etc/kv/missing.key";
  auto failed = remoteSetConfig(s, broken);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.message,
            "Đã lưu cấu hình nhưng dịch vụ không hoạt động sau khi khởi động lại — kiểm tra cấu "
            "hình (ví dụ đường dẫn TLS). Xem log bên dưới.");
  EXPECT_FALSE(failed.output.empty());
  EXPECT_EQ(port(), 9555);
  EXPECT_EQ(remoteGetConfig(s).config.tlsCertFile, "/etc/kv/missing.pem");

  // Keeping the data keeps the drop-in that matches its configuration copy; with all data both
  // go, so a reinstall does not run the old command line while the manager reads the defaults.
  EXPECT_TRUE(remoteSetConfig(s, want).ok);
  EXPECT_TRUE(remoteUninstall(s, false).ok);
  EXPECT_EQ(inside("ls /etc/systemd/system/kestrava.service.d"), "override.conf");
  EXPECT_TRUE(remoteUninstall(s, true).ok);
  EXPECT_EQ(inside("ls -d /etc/systemd/system/kestrava.service.d 2>/dev/null; echo end"), "end");
}

// An uninstall whose programs cannot be removed says so instead of "done".
TEST_F(RemoteAdminTest, UninstallThatCouldNotRemoveTheProgramFails) {
  uninstallAll();
  connectAs(Account::root);
  install();
  // A mount point inside cannot be removed by rm.
  inside("mkdir -p /opt/kestrava/bin/held && mount -t tmpfs none /opt/kestrava/bin/held");
  auto r = remoteUninstall(s, false);
  inside("umount /opt/kestrava/bin/held");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Gỡ cài đặt gặp lỗi: Không xóa được /opt/kestrava/bin.");
}

// A reset runs the engine as the service account, and a service that does not come back is
// reported with the reset.
TEST_F(RemoteAdminTest, PasswordResetAsTheServiceAccount) {
  uninstallAll();
  connectAs(Account::sudoNoPassword);
  install();
  auto reset = remoteResetPassword(s);
  EXPECT_TRUE(reset.available) << reset.message;
  EXPECT_EQ(inside("find /opt/kestrava/data ! -user kestrava"), "");

  // An engine that resets but will not serve: the service fails right after its start.
  const std::string engine = "/opt/kestrava/bin/kestrava";
  inside("mv " + engine + " " + engine +
         ".real && printf '#!/bin/sh\\ncase \" $* \" in *\" "
         "-reset-password \"*) exec " +
         engine + ".real \"$@\";; esac\\nexit 1\\n' > " + engine + " && chmod 755 " + engine);
  auto down = remoteResetPassword(s);
  inside("mv " + engine + ".real " + engine + " && systemctl restart kestrava");
  EXPECT_FALSE(down.available);
  EXPECT_NE(down.message.find("KHÔNG khởi động lại được"), std::string::npos) << down.message;
}

// Whitelist changes through both quoting layers (the service account's shell and sudo's) with
// the awkward sudo password, and an engine that predates the flags.
TEST_F(RemoteAdminTest, WhitelistAndOldEngine) {
  uninstallAll();
  connectAs(Account::sudoPassword);
  install();

  auto empty = remoteWhitelistList(s);
  EXPECT_EQ(Json(empty), Json(WhitelistResult{true, "", {}}));
  const std::string note = "it's \"quoted\"\tand\ttabbed $HOME `id` ; done";
  auto added = remoteWhitelistAdd(s, " 203.0.113.7 ", note);
  EXPECT_TRUE(added.ok) << added.message;
  EXPECT_EQ(added.message, "Đã thêm 203.0.113.7 vào whitelist — có hiệu lực ngay cho kết nối mới.");
  ASSERT_EQ(added.entries.size(), 1u);
  EXPECT_EQ(added.entries[0].cidr, "203.0.113.7");
  EXPECT_EQ(added.entries[0].note, note);
  auto second = remoteWhitelistAdd(s, "2001:db8::/32", "   ");
  ASSERT_EQ(second.entries.size(), 2u);
  EXPECT_EQ(second.entries[1].note, "");
  EXPECT_EQ(Json(remoteWhitelistList(s)).at("entries"), Json(second.entries));

  auto removed = remoteWhitelistRemove(s, second.entries[0].id);
  EXPECT_EQ(Json(removed),
            Json(WhitelistResult{true, "Đã xóa khỏi whitelist.", {second.entries[1]}}));
  auto missing = remoteWhitelistRemove(s, "no-such-id");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message.rfind("Xóa whitelist thất bại: ", 0), 0u) << missing.message;

  inside("touch /opt/kestrava/data/old-engine");
  EXPECT_EQ(remoteWhitelistList(s).message,
            "Binary trên VPS chưa hỗ trợ quản lý whitelist. Hãy Cập nhật lên bản mới rồi thử lại.");
  EXPECT_EQ(remoteWhitelistAdd(s, "1.2.3.4", "").message,
            "Binary trên VPS chưa hỗ trợ whitelist. Hãy Cập nhật lên bản mới.");
  EXPECT_EQ(remoteResetPassword(s).message,
            "Binary kestrava trên VPS chưa hỗ trợ -reset-password. Hãy Cập nhật lên bản mới rồi "
            "thử lại.");
  // The reset still started the service again.
  EXPECT_TRUE(statusWhen([](const RemoteStatus& x) { return x.active; }).active);
  inside("rm -f /opt/kestrava/data/old-engine");
  EXPECT_TRUE(remoteUninstall(s, true).ok);
  EXPECT_FALSE(remoteGetPassword(s).available);
}

// The request file as the server's updater finds it, and the updater's journal and result.
TEST_F(RemoteAdminTest, UpdateRequest) {
  uninstallAll();
  connectAs(Account::root);
  install();
  inside("printf 'v1.3.0\\n' > /opt/kestrava/bin/installed-version");
  // With the updater held, the request stays as written.
  inside("systemctl stop kestrava-updater.path");
  auto r = remoteUpdate(s, " v1.4.2 ", nullptr);
  EXPECT_EQ(Json(r), Json(ssh::okResult("Đã gửi yêu cầu cập nhật lên 1.4.2. Bấm 'Xem log cập "
                                        "nhật' để theo dõi.")));
  std::string first = insideBytes("cat /opt/kestrava/data/update-request.json");
  Json req = Json::parse(first, nullptr, false);
  ASSERT_TRUE(req.is_object()) << first;
  EXPECT_EQ(first, dumpCompact(req));  // compact, nothing after it
  std::vector<std::string> keys;
  for (const auto& [k, v] : req.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"targetVersion", "currentVersion", "requestedAt", "nonce"}));
  EXPECT_EQ(req["targetVersion"], "1.4.2");
  EXPECT_EQ(req["currentVersion"], "1.3.0");
  EXPECT_EQ(std::string(req["requestedAt"]).size(), 20u);
  EXPECT_EQ(std::string(req["requestedAt"]).back(), 'Z');
  EXPECT_EQ(std::string(req["nonce"]).rfind("manager-", 0), 0u);
  EXPECT_TRUE(remoteUpdate(s, "1.4.2", nullptr).ok);
  EXPECT_NE(Json::parse(insideBytes("cat /opt/kestrava/data/update-request.json"))["nonce"],
            req["nonce"]);

  auto noManifest = remoteUpdate(s, " ", [] { return Result<std::string>(fail("HTTP 503")); });
  EXPECT_EQ(noManifest.message, "Không lấy được manifest: HTTP 503");

  auto log = remoteUpdaterLog(s);
  EXPECT_TRUE(log.ok);
  EXPECT_EQ(log.message, "Log cập nhật");
  EXPECT_NE(log.output.find("----- update-result.json -----"), std::string::npos);
  EXPECT_TRUE(remoteUninstall(s, true).ok);
}

// The acceptance road through kestrava-bridge as the page takes it, as the account whose sudo
// needs its (awkward) password.
TEST_F(RemoteAdminTest, AcceptanceThroughTheBridge) {
  uninstallAll();
  testing::pointManagerAt(root.path(), dist(), testing::freeTcpPort());
  testing::BridgeProcess bridge({"LOCALAPPDATA=" + root.path(),
                                 "XDG_CONFIG_HOME=" + root.path() + "/config",
                                 "SSL_CERT_FILE=" + dist().caFile()});
  auto call = [&](const std::string& method, const Json& args = Json::array()) {
    auto answer = bridge.call(method, args, std::chrono::minutes(3));
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  };
  auto statusWhenBridge = [&](const std::function<bool(const Json&)>& done) {
    Json st;
    for (int i = 0; i < 100; ++i) {
      st = call("RemoteStatus");
      if (done(st)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return st;
  };
  auto connected = call("SSHConnect", {srv.addr(), 22, user(Account::sudoPassword),
                                       password(Account::sudoPassword), false});
  ASSERT_EQ(connected["ok"], true) << connected.dump();

  auto installed = call("RemoteInstall");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  auto st = statusWhenBridge(
      [](const Json& x) { return x["active"] == true && x["panelActive"] == true; });
  EXPECT_EQ(st["installed"], true);
  EXPECT_EQ(st["active"], true);
  EXPECT_EQ(st["panelActive"], true);
  EXPECT_EQ(st["privMethod"], "sudo (mật khẩu)");
  EXPECT_EQ(st["version"], inside("head -n1 /opt/kestrava/bin/installed-version"));

  Json cfg = call("RemoteGetConfig")["config"];
  cfg["panelPort"] = 9443;
  auto saved = call("RemoteSetConfig", Json::array({cfg}));
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  st = statusWhenBridge([](const Json& x) { return x["panelActive"] == true; });
  EXPECT_EQ(st["panelActive"], true);
  EXPECT_EQ(call("RemoteGetConfig")["config"]["panelPort"], 9443);
  std::string listening = inside("ss -ltn");
  EXPECT_NE(listening.find(":9443 "), std::string::npos) << listening;
  EXPECT_EQ(listening.find(":8443 "), std::string::npos) << listening;

  auto reset = call("RemoteResetPassword");
  EXPECT_EQ(reset["available"], true) << reset.dump();
  EXPECT_EQ(reset["password"], inside("cat /opt/kestrava/data/initial-admin-password.txt"));

  auto added = call("RemoteWhitelistAdd", {"198.51.100.0/24", "văn phòng"});
  EXPECT_EQ(added["ok"], true) << added.dump();
  auto mine = call("RemoteWhitelistAddMyIP");
  EXPECT_EQ(mine["ok"], true) << mine.dump();
  auto listed = call("RemoteWhitelistList");
  ASSERT_EQ(listed["entries"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["entries"][0]["cidr"], "198.51.100.0/24");
  EXPECT_EQ(listed["entries"][0]["note"], "văn phòng");
  EXPECT_EQ(listed["entries"][1]["note"], "Máy quản trị (thêm từ Manager)");

  auto update = call("RemoteUpdate", {""});
  EXPECT_EQ(update["ok"], true) << update.dump();
  Json log;
  for (int i = 0; i < 100; ++i) {
    log = call("RemoteUpdaterLog");
    std::string out = log.value("output", "");
    if (out.substr(out.find("----- update-result.json -----") + 30).find('{') !=
        std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(log["ok"], true);
  EXPECT_NE(log["output"].get<std::string>().find("targetVersion"), std::string::npos)
      << log.dump();

  auto removed = call("RemoteUninstall", {true});
  EXPECT_EQ(removed["ok"], true) << removed.dump();
  st = call("RemoteStatus");
  EXPECT_EQ(st["installed"], false);
  EXPECT_EQ(st["active"], false);
  EXPECT_EQ(bridge.closeAndWait(), 0);
}

}  // namespace
}  // namespace kestrava::remote
