// The server's host firewall against the test server, with each front end a VPS may have: what
// is detected and reported, which commands run in which order, and what the front end holds
// afterwards. The reading of status listings is checked on the tools' own output formats.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "remote/firewall.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "tests/support/server_firewall.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using kestrava::testing::firewallCalls;
using kestrava::testing::firewallRules;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;
using kestrava::testing::useFirewall;
using Strings = std::vector<std::string>;

const std::string kProviderReminder = " Đừng quên tường lửa nhà cung cấp (Security Group).";

TEST(FirewallText, PortCleaningAndCommands) {
  EXPECT_EQ(cleanPorts({0, 70000, 443, 443, 8443, -1, 65535, 1}),
            (std::vector<int>{443, 8443, 65535, 1}));
  EXPECT_EQ(joinPorts({443, 8443}), "443, 8443");

  EXPECT_EQ(firewallOpenCommands("firewalld", {443, 8443}),
            (Strings{"firewall-cmd --permanent --add-port=443/tcp",
                     "firewall-cmd --permanent --add-port=8443/tcp", "firewall-cmd --reload"}));
  EXPECT_EQ(
      firewallPortSpecCommands("firewalld", {}, {kProxyPortRange}),
      (Strings{"firewall-cmd --permanent --add-port=20000-30000/tcp", "firewall-cmd --reload"}));
  EXPECT_EQ(firewallOpenCommands("firewalld", {}), Strings{});
  EXPECT_EQ(firewallPortSpecCommands("ufw", {8443}, {kProxyPortRange}),
            (Strings{"ufw allow 8443/tcp", "ufw allow 20000:30000/tcp"}));
  EXPECT_EQ(firewallPortSpecCommands("iptables", {8443}, {kProxyPortRange}),
            (Strings{"iptables -I INPUT -p tcp --dport 8443 -j ACCEPT",
                     "iptables -I INPUT -p tcp --dport 20000:30000 -j ACCEPT"}));
  EXPECT_EQ(firewallPortSpecCommands("nftables", {8443}, {kProxyPortRange}),
            (Strings{"# Không phát hiện tường lửa host — mở cổng 8443/tcp bằng công cụ của bạn",
                     "# Không phát hiện tường lửa host — mở dải 20000-30000/tcp bằng công cụ của "
                     "bạn"}));
}

TEST(FirewallText, Detection) {
  struct Case {
    std::string output;
    std::string manager;
    bool active;
  };
  for (const auto& c : std::vector<Case>{
           {"ufw\nStatus: active\n", "ufw", true},
           {"ufw\nStatus: inactive\n", "ufw", false},
           {"ufw\n", "ufw", false},
           {"firewalld\nrunning\n", "firewalld", true},
           {"firewalld\n", "firewalld", false},
           {"iptables\n", "iptables", true},
           {"none\n", "none", false},
           {"Welcome!\n  iptables \r\n", "iptables", true},
           {"", "none", false},
           {"bash: ufw: command not found\n", "none", false},
       }) {
    auto m = parseFirewallDetection(c.output);
    EXPECT_EQ(m.name, c.manager) << c.output;
    EXPECT_EQ(m.active, c.active) << c.output;
  }
}

// Listings as the tools print them: only whole port numbers, TCP and incoming allow rules count.
TEST(FirewallText, ListingsMatchWholePorts) {
  const std::string ufw =
      "Status: active\n\n"
      "To                         Action      From\n"
      "--                         ------      ----\n"
      "22/tcp                     ALLOW       Anywhere\n"
      "18443/tcp                  ALLOW       Anywhere\n"
      "443/udp                    ALLOW       Anywhere\n"
      "9443/tcp                   DENY        Anywhere\n"
      "20000:30000/tcp            ALLOW       Anywhere\n"
      "80,8080/tcp                LIMIT       Anywhere\n"
      "5000                       ALLOW       Anywhere\n"
      "6000/tcp                   ALLOW OUT   Anywhere\n"
      "Anywhere                   ALLOW       7443/tcp\n"
      "22/tcp (v6)                ALLOW       Anywhere (v6)\n";
  struct Case {
    int port;
    bool open;
  };
  for (auto [port, open] : std::vector<Case>{{22, true},
                                             {18443, true},
                                             {8443, false},
                                             {1844, false},
                                             {443, false},
                                             {9443, false},
                                             {25000, true},
                                             {30000, true},
                                             {30001, false},
                                             {8080, true},
                                             {80, true},
                                             {5000, true},
                                             {6000, false},
                                             {7443, false}}) {
    EXPECT_EQ(firewallListingAllows("ufw", ufw, port), open) << "ufw " << port;
  }

  const std::string firewalld = "18443/tcp 443/udp 20000-30000/tcp 8080/tcp\n";
  for (auto [port, open] : std::vector<Case>{{18443, true},
                                             {8443, false},
                                             {443, false},
                                             {20000, true},
                                             {19999, false},
                                             {80, false}}) {
    EXPECT_EQ(firewallListingAllows("firewalld", firewalld, port), open) << "firewalld " << port;
  }
  EXPECT_FALSE(firewallListingAllows("iptables", "-A INPUT -p tcp --dport 8443 -j ACCEPT", 8443));
}

class RemoteFirewallTest : public ::testing::Test {
 protected:
  RemoteFirewallTest() { ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}}); }
  ~RemoteFirewallTest() override { ssh::sshDisconnect(s); }

  void connectAs(const std::string& userKey, const std::string& passwordKey) {
    auto r = ssh::sshConnectCore(s, srv.addr(), 22, srv.value(userKey), srv.value(passwordKey), "",
                                 false);
    ASSERT_TRUE(r.ok) << r.message;
  }
  // An administrator through sudo, as on most VPS images.
  void connectAdmin() { connectAs("SUDO_NOPASS_USER", "SUDO_NOPASS_PASSWORD"); }

  SshTestServer& srv = SshTestServer::get({.booted = true});
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  ssh::sshSession s;
};

TEST_F(RemoteFirewallTest, EachFrontEndReportsAndOpens) {
  const std::string hostMessage =
      ". Dùng nút mở cổng hoặc chạy lệnh bên dưới với quyền quản trị. "
      "Nhớ mở cả tường lửa nhà cung cấp (Security Group).";
  struct Case {
    std::string mode;
    std::string manager;
    bool active;
    std::string statusMessage;
    Strings openCommands;    // for port 8443
    Strings openOutput;      // what the front end printed for them
    bool openShowsInStatus;  // the next status lists 8443 as open
    Strings calls;           // of one status, one open and one status
    Strings rules;           // what the front end holds at the end
  };
  const std::vector<Case> cases = {
      {"ufw-active",
       "ufw",
       true,
       "Tường lửa host: ufw" + hostMessage,
       {"ufw allow 8443/tcp"},
       {"Rule added", "Rule added (v6)"},
       true,
       {"ufw status", "ufw status", "ufw status", "ufw allow 8443/tcp", "ufw status", "ufw status"},
       {"Status: active", "", "To                         Action      From",
        "--                         ------      ----",
        "22/tcp                     ALLOW       Anywhere",
        "8443/tcp                   ALLOW       Anywhere",
        "22/tcp (v6)                ALLOW       Anywhere (v6)",
        "8443/tcp (v6)              ALLOW       Anywhere (v6)", ""}},
      {"ufw-inactive",
       "ufw",
       false,
       "ufw đang TẮT — tầng host không chặn cổng. Vẫn cần kiểm tra tường lửa nhà cung cấp.",
       {"ufw allow 8443/tcp"},
       {"Rules updated", "Rules updated (v6)"},
       false,
       {"ufw status", "ufw status", "ufw status", "ufw allow 8443/tcp", "ufw status", "ufw status"},
       {"Status: inactive"}},
      {"firewalld",
       "firewalld",
       true,
       "Tường lửa host: firewalld" + hostMessage,
       {"firewall-cmd --permanent --add-port=8443/tcp", "firewall-cmd --reload"},
       {"success", "success"},
       true,
       {"firewall-cmd --state", "firewall-cmd --list-ports", "firewall-cmd --state",
        "firewall-cmd --permanent --add-port=8443/tcp", "firewall-cmd --reload",
        "firewall-cmd --state", "firewall-cmd --list-ports"},
       {"8443/tcp"}},
      {"iptables",
       "iptables",
       true,
       "Tường lửa host: iptables" + hostMessage,
       {"iptables -I INPUT -p tcp --dport 8443 -j ACCEPT"},
       {},
       false,
       {"iptables -I INPUT -p tcp --dport 8443 -j ACCEPT"},
       {"-P INPUT ACCEPT", "-A INPUT -p tcp -m tcp --dport 8443 -j ACCEPT"}},
  };
  connectAdmin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    useFirewall(srv, c.mode);
    auto before = remoteFirewallStatus(s, {0, 70000, 443, 443, 8443});
    EXPECT_TRUE(before.ok);
    EXPECT_EQ(before.manager, c.manager);
    EXPECT_EQ(before.active, c.active);
    EXPECT_EQ(before.ports, (std::vector<int>{443, 8443}));
    EXPECT_EQ(before.commands, firewallOpenCommands(c.manager, {443, 8443}));
    EXPECT_EQ(before.open, std::nullopt);
    EXPECT_EQ(before.message, c.statusMessage);

    auto opened = remoteFirewallOpen(s, {8443, 0, 8443});
    EXPECT_TRUE(opened.ok) << opened.message;
    std::string note = c.manager == "iptables"
                           ? " Lưu ý: quy tắc iptables này KHÔNG tự lưu sau khi khởi động lại — "
                             "cài iptables-persistent nếu muốn giữ."
                           : "";
    EXPECT_EQ(opened.message, "Đã mở cổng 8443 bằng " + c.manager + "." + note + kProviderReminder);
    EXPECT_EQ(opened.output,
              text::join(c.openCommands, "\n") + "\n" + text::join(c.openOutput, "\n"));

    auto after = remoteFirewallStatus(s, {443, 8443});
    if (c.openShowsInStatus) {
      EXPECT_EQ(after.open, std::vector<int>{8443});
    } else {
      EXPECT_EQ(after.open, std::nullopt);
    }
    EXPECT_EQ(firewallCalls(srv), c.calls);
    EXPECT_EQ(firewallRules(srv), c.rules);
  }
}

TEST_F(RemoteFirewallTest, ExposureOpensPanelPortAndProxyRange) {
  connectAdmin();
  useFirewall(srv, "ufw-active");
  auto both = remoteFirewallOpenExposure(s, 9443, true, true);
  EXPECT_TRUE(both.ok);
  EXPECT_EQ(both.message,
            "Đã mở cổng panel 9443 và dải proxy 20000–30000 bằng ufw." + kProviderReminder);
  EXPECT_EQ(both.output,
            "ufw allow 9443/tcp\nufw allow 20000:30000/tcp\n"
            "Rule added\nRule added (v6)\nRule added\nRule added (v6)");

  useFirewall(srv, "firewalld");
  auto proxy = remoteFirewallOpenExposure(s, 9443, false, true);
  EXPECT_EQ(proxy.message, "Đã mở dải proxy 20000–30000 bằng firewalld." + kProviderReminder);
  EXPECT_EQ(firewallCalls(srv),
            (Strings{"firewall-cmd --state", "firewall-cmd --permanent --add-port=20000-30000/tcp",
                     "firewall-cmd --reload"}));

  useFirewall(srv, "iptables");
  auto panel = remoteFirewallOpenExposure(s, 8443, true, false);
  EXPECT_EQ(panel.message,
            "Đã mở cổng panel 8443 bằng iptables. Lưu ý: quy tắc iptables KHÔNG tự lưu sau khi "
            "khởi động lại — cài iptables-persistent nếu muốn giữ." +
                kProviderReminder);
  EXPECT_EQ(remoteFirewallOpenExposure(s, 8443, true, true).output,
            "iptables -I INPUT -p tcp --dport 8443 -j ACCEPT\n"
            "iptables -I INPUT -p tcp --dport 20000:30000 -j ACCEPT\n");
  EXPECT_EQ(firewallRules(srv),
            (Strings{"-P INPUT ACCEPT", "-A INPUT -p tcp -m tcp --dport 20000:30000 -j ACCEPT",
                     "-A INPUT -p tcp -m tcp --dport 8443 -j ACCEPT",
                     "-A INPUT -p tcp -m tcp --dport 8443 -j ACCEPT"}));

  useFirewall(srv, "none");
  auto nothing = remoteFirewallOpenExposure(s, 8443, false, false);
  EXPECT_TRUE(nothing.ok);
  EXPECT_EQ(nothing.message, "");
  EXPECT_EQ(firewallCalls(srv), Strings{});
}

TEST_F(RemoteFirewallTest, FailuresLeaveTheCommandsToRunByHand) {
  connectAdmin();
  useFirewall(srv, "firewalld-stopped");
  auto status = remoteFirewallStatus(s, {8443});
  EXPECT_EQ(status.manager, "firewalld");
  EXPECT_FALSE(status.active);
  auto open = remoteFirewallOpen(s, {8443});
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.message,
            "Mở tường lửa thất bại: ssh: process exited with status 252. Bạn có thể chạy thủ công "
            "lệnh bên dưới.");
  EXPECT_EQ(open.output, "firewall-cmd --permanent --add-port=8443/tcp\nfirewall-cmd --reload");

  useFirewall(srv, "none");
  auto none = remoteFirewallStatus(s, {8443});
  EXPECT_EQ(none.manager, "none");
  EXPECT_FALSE(none.active);
  EXPECT_EQ(none.message,
            "Không phát hiện tường lửa host (ufw/firewalld/iptables). Cổng có thể đã mở ở tầng "
            "host; vẫn hãy kiểm tra tường lửa nhà cung cấp (Security Group/Cloud Firewall).");
  auto hints = remoteFirewallOpen(s, {8443, 443});
  EXPECT_FALSE(hints.ok);
  EXPECT_EQ(hints.message,
            "Không phát hiện ufw/firewalld/iptables trên VPS. Hãy mở cổng thủ công và kiểm tra "
            "tường lửa nhà cung cấp.");
  EXPECT_EQ(hints.output,
            "# Không phát hiện tường lửa host — mở cổng 8443/tcp bằng công cụ của bạn\n"
            "# Không phát hiện tường lửa host — mở cổng 443/tcp bằng công cụ của bạn");
  auto exposure = remoteFirewallOpenExposure(s, 8443, true, true);
  EXPECT_FALSE(exposure.ok);
  EXPECT_EQ(exposure.message,
            "Không phát hiện ufw/firewalld/iptables trên VPS — hãy mở cổng cần thiết thủ công, và "
            "kiểm tra tường lửa nhà cung cấp.");

  // No valid port: nothing is asked of the server.
  useFirewall(srv, "ufw-active");
  auto empty = remoteFirewallStatus(s, {});
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.ports, std::vector<int>{});
  EXPECT_EQ(empty.commands, std::nullopt);
  EXPECT_EQ(remoteFirewallOpen(s, {0, 65536}).message, "Không có cổng hợp lệ để mở.");
  EXPECT_EQ(firewallCalls(srv), Strings{"ufw status"});  // the detection of the status only
}

TEST_F(RemoteFirewallTest, WholePortsOfTheServersOwnRules) {
  connectAdmin();
  useFirewall(srv, "ufw-active");
  srv.command("exec ufw allow 18443/tcp >/dev/null && ufw allow 443/udp >/dev/null");
  EXPECT_EQ(remoteFirewallStatus(s, {443, 8443, 18443, 22}).open, (std::vector<int>{18443, 22}));

  useFirewall(srv, "firewalld");
  srv.command(
      "exec firewall-cmd --permanent --add-port=18443/tcp >/dev/null && "
      "firewall-cmd --reload >/dev/null");
  EXPECT_EQ(remoteFirewallStatus(s, {8443, 18443}).open, std::vector<int>{18443});
}

TEST_F(RemoteFirewallTest, WithoutRightsOrConnectionNothingRuns) {
  useFirewall(srv, "ufw-active");
  auto offline = remoteFirewallStatus(s, {8443});
  EXPECT_FALSE(offline.ok);
  EXPECT_EQ(offline.message, "Chưa kết nối SSH.");
  EXPECT_EQ(remoteFirewallOpen(s, {8443}).message, ssh::noPrivMessage);

  connectAs("PLAIN_USER", "PLAIN_PASSWORD");
  auto open = remoteFirewallOpen(s, {8443});
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.message, ssh::noPrivMessage);
  auto exposure = remoteFirewallOpenExposure(s, 8443, true, true);
  EXPECT_EQ(exposure.message, ssh::noPrivMessage);
  EXPECT_EQ(firewallCalls(srv), Strings{});
}

}  // namespace
}  // namespace kestrava::remote
