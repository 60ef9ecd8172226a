// The server's host firewall against the booted test server, with each front end a VPS may have
// (Debian's own ufw, firewalld, iptables and nft): what is detected and reported, which commands
// run in which order, and what the front end holds afterwards. The reading of status listings is
// checked on the tools' own output formats.
#include <gtest/gtest.h>

#include <map>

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

// It starts with a space because the tests append it straight after the full stop of a success
// message.
const std::string kProviderReminder = " Đừng quên tường lửa nhà cung cấp (Security Group).";

// These cases need no server: cleaning and command building are plain functions from ports and a
// manager to strings. The exact text matters, since the same strings are run on the host and shown
// to the user to copy.
TEST(FirewallText, PortCleaningAndCommands) {
  // Values outside 1 to 65535 go (0, 70000, -1), and so does the second 443. The rest keep the
  // order of their first appearance, so 1 stays last; the result is not sorted.
  EXPECT_EQ(cleanPorts({0, 70000, 443, 443, 8443, -1, 65535, 1}),
            (std::vector<int>{443, 8443, 65535, 1}));
  EXPECT_EQ(joinPorts({443, 8443}), "443, 8443");

  // Each port gets its own --permanent command, which changes the stored configuration but not the
  // running one. The single reload at the end brings all of them into force, so it must come last.
  EXPECT_EQ(firewallOpenCommands("firewalld", {443, 8443}),
            (Strings{"firewall-cmd --permanent --add-port=443/tcp",
                     "firewall-cmd --permanent --add-port=8443/tcp", "firewall-cmd --reload"}));
  // A range is written with a dash for firewalld, while ufw and iptables take a colon.
  // kProxyPortRange is one spec, 20000 to 30000, not ten thousand single ports.
  EXPECT_EQ(
      firewallPortSpecCommands("firewalld", {}, {kProxyPortRange}),
      (Strings{"firewall-cmd --permanent --add-port=20000-30000/tcp", "firewall-cmd --reload"}));
  // With no ports there is no reload either, so an empty request yields nothing to run.
  EXPECT_EQ(firewallOpenCommands("firewalld", {}), Strings{});
  // Single ports come before ranges, and ufw needs no reload step after its rules.
  EXPECT_EQ(firewallPortSpecCommands("ufw", {8443}, {kProxyPortRange}),
            (Strings{"ufw allow 8443/tcp", "ufw allow 20000:30000/tcp"}));
  // iptables adds a rule only when the chain does not hold it yet; IPv6 gets the same rules.
  EXPECT_EQ(firewallPortSpecCommands("iptables", {8443}, {kProxyPortRange}),
            (Strings{"iptables -C INPUT -p tcp --dport 8443 -j ACCEPT 2>/dev/null || "
                     "iptables -I INPUT -p tcp --dport 8443 -j ACCEPT",
                     "iptables -C INPUT -p tcp --dport 20000:30000 -j ACCEPT 2>/dev/null || "
                     "iptables -I INPUT -p tcp --dport 20000:30000 -j ACCEPT"}));
  // The overload taking a FirewallManager carries what a bare name cannot: whether ip6tables is
  // present, and which nftables chains filter. The calls above by name alone therefore give IPv4
  // rules only.
  FirewallManager ip6;
  ip6.name = "iptables";
  ip6.ip6 = true;
  // With ip6 set, each port yields an iptables command followed by its ip6tables twin. The check
  // before || fails when the rule is missing, and that failure is what triggers the insert.
  EXPECT_EQ(firewallOpenCommands(ip6, {443}),
            (Strings{"iptables -C INPUT -p tcp --dport 443 -j ACCEPT 2>/dev/null || "
                     "iptables -I INPUT -p tcp --dport 443 -j ACCEPT",
                     "ip6tables -C INPUT -p tcp --dport 443 -j ACCEPT 2>/dev/null || "
                     "ip6tables -I INPUT -p tcp --dport 443 -j ACCEPT"}));
  // nftables: one rule per dropping chain, a hint where the chain's name is not safe to use.
  FirewallManager nft;
  nft.name = "nftables";
  // The empty string stands for a filtering chain whose name could not be put into a command. It
  // keeps its place in the list, so the user still learns that something there blocks the port.
  nft.nftChains = {"inet filter input", ""};
  // The loop over ports is the outer one: 8443 goes through both chains before the range does,
  // giving rule, hint, rule, hint. The hints start with # so that pasting them into a shell runs
  // nothing.
  EXPECT_EQ(firewallPortSpecCommands(nft, {8443}, {kProxyPortRange}),
            (Strings{"nft insert rule inet filter input tcp dport 8443 accept",
                     "# nftables đang lọc cổng — mở 8443/tcp trong chuỗi input của bạn",
                     "nft insert rule inet filter input tcp dport 20000-30000 accept",
                     "# nftables đang lọc cổng — mở 20000-30000/tcp trong chuỗi input của bạn"}));
  // By name alone no chain is known, so even "nftables" falls back to the general hints, worded
  // differently for a port and for a range.
  EXPECT_EQ(firewallPortSpecCommands("nftables", {8443}, {kProxyPortRange}),
            (Strings{"# Không phát hiện tường lửa host — mở cổng 8443/tcp bằng công cụ của bạn",
                     "# Không phát hiện tường lửa host — mở dải 20000-30000/tcp bằng công cụ của "
                     "bạn"}));
}

// A ruleset as "nft list ruleset" prints it on Debian 12 with iptables-nft beside the native
// table; `policy` is the native input chain's.
std::string nftRuleset(const std::string& policy, const std::string& inputRule = "") {
  // The text holds several traps for a parser: an iptables-managed table that accepts, a set whose
  // elements span two lines with nested braces, and a forward chain that drops. Only the native
  // input chain may decide whether the host filters. inputRule is pasted in as it stands, so it
  // must bring its own tabs and line break.
  return "# Warning: table ip filter is managed by iptables-nft, do not touch!\n"
         "table ip filter {\n"
         "\tchain INPUT {\n"
         "\t\ttype filter hook input priority filter; policy accept;\n"
         "\t\tiifname \"lo\" counter packets 0 bytes 0 accept\n"
         "\t}\n"
         "}\n"
         "table inet filter {\n"
         "\tset blocked {\n"
         "\t\ttype ipv4_addr\n"
         "\t\telements = { 192.0.2.1, 192.0.2.2,\n"
         "\t\t\t     192.0.2.3 }\n"
         "\t}\n\n"
         "\tchain input {\n"
         "\t\ttype filter hook input priority filter; policy " +
         policy + ";\n" + "\t\tct state established,related accept\n" +
         "\t\ttcp dport { 22, 53 } accept\n" + inputRule +
         "\t}\n"
         "\tchain forward {\n"
         "\t\ttype filter hook forward priority filter; policy drop;\n"
         "\t}\n"
         "}\n";
}

// The text under test names the front end first, then gives its own state, then optional sections
// headed @iptables, @ip6tables and @nft. The cases fix which of these layers wins when they
// disagree.
TEST(FirewallText, Detection) {
  struct Case {
    std::string output;
    std::string manager;
    bool active;
    // The front end found switched off while a lower layer filters; empty when there is no such
    // pair.
    std::string off = "";
    // Follows the presence of an @ip6tables section, whatever its rules say, because the commands
    // to open a port must then cover IPv6 too.
    bool ip6 = false;
    Strings nftChains = {};
  };
  // The policy is ACCEPT, yet the closing REJECT without conditions stops whatever the earlier
  // rules let pass. This ruleset filters, so reading the policy alone would give the wrong answer.
  const std::string cloudV4 =
      "@iptables\n-P INPUT ACCEPT\n"
      "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n"
      "-A INPUT -p tcp -m state --state NEW -m tcp --dport 22 -j ACCEPT\n"
      "-A INPUT -j REJECT --reject-with icmp-host-prohibited\n";
  // An accepting policy with nothing but an accept rule: this layer blocks no port and must not
  // displace an off front end.
  const std::string openV4 = "@iptables\n-P INPUT ACCEPT\n-A INPUT -i lo -j ACCEPT\n";
  const std::string openV6 = "@ip6tables\n-P INPUT ACCEPT\n";
  // The front end's name must be a whole line after trimming: a login banner before it and a stray
  // carriage return do no harm, while "bash: ufw: command not found" does not count as ufw. A
  // plain "iptables" is reported active even if its rules let everything in, unlike ufw and
  // firewalld, which need their own running state.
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
           // An active front end is what filters, whatever lies below it.
           {"ufw\nStatus: active\n" + cloudV4, "ufw", true},
           // Off front end, rules below it: those are reported.
           {"ufw\nStatus: inactive\n" + cloudV4 + openV6, "iptables", true, "ufw", true},
           {"firewalld\n@iptables\n-P INPUT DROP\n", "iptables", true, "firewalld"},
           {"iptables\n" + openV4 + "@ip6tables\n-P INPUT DROP\n", "iptables", true, "", true},
           {"ufw\nStatus: inactive\n" + openV4 + openV6 + "@nft\n" + nftRuleset("drop"), "nftables",
            true, "ufw", true, Strings{"inet filter input"}},
           {"none\n@nft\n" + nftRuleset("accept", "\t\tip saddr @blocked reject\n"), "nftables",
            true, "", false, Strings{"inet filter input"}},
           // Nothing below filters: the front end's own state stands.
           {"ufw\nStatus: inactive\n" + openV4 + openV6 + "@nft\n" + nftRuleset("accept"), "ufw",
            false, "", true},
           {"iptables\n" + openV4 + openV6 + "@nft\n" + nftRuleset("accept"), "iptables", true, "",
            true},
           {"none\n@nft\n", "none", false},
           // A chain name that is not safe in a command is still reported.
           {"none\n@nft\ntable inet fw {\n\tchain \"in;put\" {\n\t\ttype filter hook input "
            "priority 0; policy drop;\n\t}\n}\n",
            "nftables", true, "", false, Strings{""}},
       }) {
    // The raw text is printed with each failed check, since the cases carry no names.
    auto m = parseFirewallDetection(c.output);
    EXPECT_EQ(m.name, c.manager) << c.output;
    EXPECT_EQ(m.active, c.active) << c.output;
    EXPECT_EQ(m.offFrontEnd, c.off) << c.output;
    EXPECT_EQ(m.ip6, c.ip6) << c.output;
    // In the "accept" ruleset with the reject rule, the input chain counts as filtering although
    // that rule names a set of sources; the same ruleset without the rule does not.
    EXPECT_EQ(m.nftChains, c.nftChains) << c.output;
  }
}

// Listings as the tools print them: only whole port numbers, TCP and incoming allow rules count.
TEST(FirewallText, ListingsMatchWholePorts) {
  // Each row is there to mislead a simple text search: 18443 contains 8443, 443 is UDP, 6000 is
  // outgoing, and 7443 stands in the From column, where it is a source port. 5000 has no protocol,
  // so it covers TCP as well.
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
  // Range ends are inclusive, so 30000 is open and 30001 is not. 1844 is a prefix of 18443 and
  // must not match, and LIMIT counts as open for both ports of the "80,8080" list.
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

  // firewalld prints its ports on one line separated by spaces, without an action column. Here 80
  // must not match inside 8080, and 443 is present for UDP only.
  const std::string firewalld = "18443/tcp 443/udp 20000-30000/tcp 8080/tcp\n";
  for (auto [port, open] : std::vector<Case>{{18443, true},
                                             {8443, false},
                                             {443, false},
                                             {20000, true},
                                             {19999, false},
                                             {80, false}}) {
    EXPECT_EQ(firewallListingAllows("firewalld", firewalld, port), open) << "firewalld " << port;
  }
  // An iptables listing is not judged at all: even an exact accept rule gives false, because a
  // rule's effect depends on those before it. That is why the status tests below expect no open
  // ports for iptables.
  EXPECT_FALSE(firewallListingAllows("iptables", "-A INPUT -p tcp --dport 8443 -j ACCEPT", 8443));
}

// ufw takes the first matching rule; only rules from any source open or close a port for
// everyone. Listings as ufw 0.36 prints them, plain and verbose.
TEST(FirewallText, UfwRulesForEveryone) {
  // Order and source decide here. 9443 is closed because its DENY precedes the ALLOW, while 3000
  // stays open because the earlier DENY concerns a single address. 5000 has just an IPv6 rule and
  // so does not count as open.
  const std::string plain =
      "Status: active\n\n"
      "To                         Action      From\n"
      "--                         ------      ----\n"
      "22/tcp                     ALLOW       Anywhere\n"
      "8443/tcp                   ALLOW       203.0.113.5\n"
      "9443/tcp                   DENY        Anywhere\n"
      "9443/tcp                   ALLOW       Anywhere\n"
      "3000/tcp                   DENY        198.51.100.7\n"
      "3000/tcp                   ALLOW       Anywhere\n"
      "4000:4100/tcp              REJECT      Anywhere\n"
      "4050/tcp                   ALLOW       Anywhere\n"
      "22/tcp (v6)                ALLOW       Anywhere (v6)\n"
      "8443/tcp (v6)              ALLOW       2001:db8::5\n"
      "5000/tcp (v6)              ALLOW       Anywhere (v6)\n";
  // The verbose form adds a direction to the action, trailing comments, and the default policy,
  // which settles ports that no rule mentions. Rules bound to an interface or a destination
  // address still count as open, as 443 and 5432 show.
  const std::string verbose =
      "Status: active\n"
      "Logging: on (low)\n"
      "Default: deny (incoming), allow (outgoing), disabled (routed)\n"
      "New profiles: skip\n\n"
      "To                         Action      From\n"
      "--                         ------      ----\n"
      "22/tcp                     ALLOW IN    Anywhere                   # ssh\n"
      "443/tcp on eth0            ALLOW IN    Anywhere\n"
      "10.0.0.5 5432/tcp          ALLOW IN    Anywhere\n"
      "OpenSSH                    ALLOW IN    Anywhere\n"
      "Anywhere                   DENY IN     203.0.113.0/24\n"
      "8080/tcp                   LIMIT IN    Anywhere\n"
      "Anywhere on eth1           ALLOW FWD   Anywhere on eth0\n"
      "22/tcp (v6)                ALLOW IN    Anywhere (v6)              # ssh\n";
  std::string allowByDefault = verbose;
  // The 4 is the length of "deny", so only that word is replaced and " (incoming)" stays. The
  // phrase must remain in the verbose listing, since replace throws when find returns npos.
  allowByDefault.replace(allowByDefault.find("deny (incoming)"), 4, "allow");
  // A DENY without a port covers every port, so the later ALLOW for 8443 is not reached. The DENY
  // in the verbose listing differs: it names a source network and closes nothing for everyone.
  const std::string denyAll =
      "Status: active\n\n"
      "To                         Action      From\n"
      "--                         ------      ----\n"
      "Anywhere                   DENY        Anywhere\n"
      "8443/tcp                   ALLOW       Anywhere\n";
  struct Case {
    std::string listing;
    int port;
    bool open;
  };
  // 4050 and 4101 are a pair: 4050 lies in the rejected range 4000 to 4100, listed before its own
  // ALLOW, while 4101 is just outside and has no rule. The plain listing shows no default, so an
  // unlisted port counts as closed.
  for (const auto& c : std::vector<Case>{
           {plain, 22, true},
           {plain, 8443, false},  // one source address only, IPv4 and IPv6
           {plain, 9443, false},  // the DENY comes first
           {plain, 3000, true},   // the DENY is for one source only
           {plain, 4050, false},  // inside a rejected range listed first
           {plain, 4101, false},
           {plain, 5000, false},  // IPv6 only
           {verbose, 22, true},
           {verbose, 443, true},
           {verbose, 5432, true},
           {verbose, 8080, true},
           {verbose, 3000, false},  // no rule: the default denies
           {allowByDefault, 3000, true},
           {denyAll, 8443, false},
           {"Status: inactive\n", 22, false},
       }) {
    EXPECT_EQ(firewallListingAllows("ufw", c.listing, c.port), c.open) << c.port << " in\n"
                                                                       << c.listing;
  }
}

// Gives each test its own session and a temporary configuration directory. No connection is made
// here: a test picks its account with connectAs or connectAdmin, or stays offline on purpose.
class RemoteFirewallTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the environment already points into the
  // temporary directory when the host key is saved. The key must be known beforehand for the
  // connections below to be made without a question to the user.
  RemoteFirewallTest() {
    EXPECT_TRUE(ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}}));
  }
  ~RemoteFirewallTest() override { ssh::sshDisconnect(s); }

  // Both parameters are names to look up with srv.value, not the credentials themselves. A failed
  // ASSERT leaves this helper only, so the calling test goes on and its later checks fail too.
  void connectAs(const std::string& userKey, const std::string& passwordKey) {
    auto r = ssh::sshConnectCore(s, srv.addr(), 22, srv.value(userKey), srv.value(passwordKey), "",
                                 false);
    ASSERT_TRUE(r.ok) << r.message;
  }
  // An administrator through sudo, as on most VPS images.
  void connectAdmin() { connectAs("SUDO_NOPASS_USER", "SUDO_NOPASS_PASSWORD"); }

  // A reference: the server is not owned by the fixture, and its state can outlast a test. Each
  // test therefore sets the front end it needs with useFirewall instead of relying on what was
  // there.
  SshTestServer& srv = SshTestServer::get({.booted = true});
  // Must stay above the two environment overrides, which use its path when they are built and are
  // undone before it is destroyed.
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  ssh::sshSession s;
};

// Runs the same round of status, open and status for each front end, then compares the exact
// commands the server saw. An extra or missing call fails the test even when the messages are
// right.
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
  // In the expected calls, each operation detects the front end afresh: "ufw status" or "--state"
  // starts both status and open. Status then makes a second call for the listing, which iptables
  // does not need, its detection having read the INPUT rules of both families. With ufw off, the
  // rule is stored and the open succeeds, but the status still shows no open port.
  const std::vector<Case> cases = {
      {"ufw-active",
       "ufw",
       true,
       "Tường lửa host: ufw" + hostMessage,
       {"ufw allow 8443/tcp"},
       {"Rule added", "Rule added (v6)"},
       true,
       {"ufw status", "ufw status verbose", "ufw status", "ufw allow 8443/tcp", "ufw status",
        "ufw status verbose"},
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
       {"ufw status", "ufw status verbose", "ufw status", "ufw allow 8443/tcp", "ufw status",
        "ufw status verbose"},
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
       {"iptables -C INPUT -p tcp --dport 8443 -j ACCEPT 2>/dev/null || "
        "iptables -I INPUT -p tcp --dport 8443 -j ACCEPT",
        "ip6tables -C INPUT -p tcp --dport 8443 -j ACCEPT 2>/dev/null || "
        "ip6tables -I INPUT -p tcp --dport 8443 -j ACCEPT"},
       {},
       false,
       {"iptables -S INPUT", "ip6tables -S INPUT", "iptables -S INPUT", "ip6tables -S INPUT",
        "iptables -C INPUT -p tcp --dport 8443 -j ACCEPT",
        "iptables -I INPUT -p tcp --dport 8443 -j ACCEPT",
        "ip6tables -C INPUT -p tcp --dport 8443 -j ACCEPT",
        "ip6tables -I INPUT -p tcp --dport 8443 -j ACCEPT", "iptables -S INPUT",
        "ip6tables -S INPUT"},
       {"-P INPUT ACCEPT", "-A INPUT -p tcp -m tcp --dport 8443 -j ACCEPT"}},
  };
  // One session serves all modes; switching the front end on the server needs no new login.
  connectAdmin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Must come before the first status: the call log compared at the end holds this mode's calls
    // alone.
    useFirewall(srv, c.mode);
    // The ports are cleaned before use, so the answer and its commands speak of 443 and 8443 only.
    auto before = remoteFirewallStatus(s, {0, 70000, 443, 443, 8443});
    EXPECT_TRUE(before.ok);
    EXPECT_EQ(before.manager, c.manager);
    EXPECT_EQ(before.active, c.active);
    EXPECT_EQ(before.ports, (std::vector<int>{443, 8443}));
    // Built by hand rather than taken from the detection, so that the status commands are checked
    // against an independent value.
    FirewallManager detected;
    detected.name = c.manager;
    detected.ip6 = c.manager == "iptables";  // the server's iptables has ip6tables beside it
    EXPECT_EQ(before.commands, firewallOpenCommands(detected, {443, 8443}));
    // Nothing open is reported as an absent value, not as an empty list.
    EXPECT_EQ(before.open, std::nullopt);
    EXPECT_EQ(before.message, c.statusMessage);

    // 8443 is given twice with an invalid 0 between; one rule and one mention in the message must
    // result.
    auto opened = remoteFirewallOpen(s, {8443, 0, 8443});
    EXPECT_TRUE(opened.ok) << opened.message;
    // Rules inserted with iptables live in the kernel and are lost on reboot, so this manager
    // alone gets the extra warning.
    std::string note = c.manager == "iptables"
                           ? " Lưu ý: quy tắc iptables này KHÔNG tự lưu sau khi khởi động lại — "
                             "cài iptables-persistent nếu muốn giữ."
                           : "";
    EXPECT_EQ(opened.message, "Đã mở cổng 8443 bằng " + c.manager + "." + note + kProviderReminder);
    // The commands come first, then what the tools printed. iptables prints nothing, so its output
    // ends with the bare line break.
    EXPECT_EQ(opened.output,
              text::join(c.openCommands, "\n") + "\n" + text::join(c.openOutput, "\n"));

    auto after = remoteFirewallStatus(s, {443, 8443});
    // The value is absent for an off ufw and for iptables too, so it means "not known to be open"
    // and must not be read as closed.
    if (c.openShowsInStatus) {
      EXPECT_EQ(after.open, std::vector<int>{8443});
    } else {
      EXPECT_EQ(after.open, std::nullopt);
    }
    EXPECT_EQ(firewallCalls(srv), c.calls);
    EXPECT_EQ(firewallRules(srv), c.rules);
  }
}

// A server whose system language is German or Vietnamese (firewalld and the tools around it have
// translations): the front ends give the readings they give in English.
TEST_F(RemoteFirewallTest, AServerInAnotherLanguageGivesTheSameReadings) {
  const std::vector<std::string> modes = {"ufw-active", "firewalld", "iptables-cloud"};
  const std::vector<int> ports = {22, 8443};
  connectAdmin();
  std::map<std::string, Json> english;
  // The reference readings are taken before the first locale switch; afterwards there would be
  // nothing to compare with.
  for (const auto& mode : modes) {
    useFirewall(srv, mode);
    english[mode] = Json(remoteFirewallStatus(s, ports));
  }
  for (const char* locale : {"de_DE.UTF-8", "vi_VN.UTF-8"}) {
    srv.serverSwitch(std::string("locale ") + locale);
    // The session is closed and opened again after the switch, so the readings come from a login
    // made under the new locale.
    ssh::sshDisconnect(s);
    connectAdmin();
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(locale) + " " + mode);
      useFirewall(srv, mode);
      EXPECT_EQ(Json(remoteFirewallStatus(s, ports)), english[mode]);
    }
  }
  // The checks above do not end the test when they fail, so this cleanup is still reached and the
  // next test does not inherit the locale.
  srv.serverSwitch("reset");
  useFirewall(srv, "none");
}

TEST_F(RemoteFirewallTest, ExposureOpensPanelPortAndProxyRange) {
  connectAdmin();
  useFirewall(srv, "ufw-active");
  // The two flags choose the panel port and the proxy range separately; the port number counts
  // only when the first flag is set.
  auto both = remoteFirewallOpenExposure(s, 9443, true, true);
  EXPECT_TRUE(both.ok);
  EXPECT_EQ(both.message,
            "Đã mở cổng panel 9443 và dải proxy 20000–30000 bằng ufw." + kProviderReminder);
  // Both commands are listed before any tool output. Each ufw command prints two lines, one for
  // IPv4 and one for IPv6, hence four.
  EXPECT_EQ(both.output,
            "ufw allow 9443/tcp\nufw allow 20000:30000/tcp\n"
            "Rule added\nRule added (v6)\nRule added\nRule added (v6)");

  useFirewall(srv, "firewalld");
  // 9443 is passed but its flag is off, so it appears neither in the message nor in the calls
  // below.
  auto proxy = remoteFirewallOpenExposure(s, 9443, false, true);
  EXPECT_EQ(proxy.message, "Đã mở dải proxy 20000–30000 bằng firewalld." + kProviderReminder);
  EXPECT_EQ(firewallCalls(srv),
            (Strings{"firewall-cmd --state", "firewall-cmd --permanent --add-port=20000-30000/tcp",
                     "firewall-cmd --reload"}));

  // iptables: each rule once, however often the port is opened, for IPv4 and IPv6.
  useFirewall(srv, "iptables");
  auto panel = remoteFirewallOpenExposure(s, 8443, true, false);
  // The warning is worded slightly differently from the one of remoteFirewallOpen, so a change to
  // one text does not carry over to the other.
  EXPECT_EQ(panel.message,
            "Đã mở cổng panel 8443 bằng iptables. Lưu ý: quy tắc iptables KHÔNG tự lưu sau khi "
            "khởi động lại — cài iptables-persistent nếu muốn giữ." +
                kProviderReminder);
  // The output lists the commands sent, not the rules added: 8443 is shown again although its
  // check now succeeds and the insert is skipped.
  EXPECT_EQ(remoteFirewallOpenExposure(s, 8443, true, true).output,
            "iptables -C INPUT -p tcp --dport 8443 -j ACCEPT 2>/dev/null || "
            "iptables -I INPUT -p tcp --dport 8443 -j ACCEPT\n"
            "ip6tables -C INPUT -p tcp --dport 8443 -j ACCEPT 2>/dev/null || "
            "ip6tables -I INPUT -p tcp --dport 8443 -j ACCEPT\n"
            "iptables -C INPUT -p tcp --dport 20000:30000 -j ACCEPT 2>/dev/null || "
            "iptables -I INPUT -p tcp --dport 20000:30000 -j ACCEPT\n"
            "ip6tables -C INPUT -p tcp --dport 20000:30000 -j ACCEPT 2>/dev/null || "
            "ip6tables -I INPUT -p tcp --dport 20000:30000 -j ACCEPT\n");
  EXPECT_TRUE(remoteFirewallOpen(s, {8443}).ok);
  // Each insert goes to the head of the chain. 8443 was added first and the range afterwards, so
  // the range now stands above it, and the third request for 8443 changes nothing.
  const Strings rules{"-P INPUT ACCEPT", "-A INPUT -p tcp -m tcp --dport 20000:30000 -j ACCEPT",
                      "-A INPUT -p tcp -m tcp --dport 8443 -j ACCEPT"};
  EXPECT_EQ(firewallRules(srv, "iptables"), rules);
  EXPECT_EQ(firewallRules(srv, "ip6tables"), rules);

  useFirewall(srv, "none");
  // With both flags off the call succeeds with an empty message and does not even detect the front
  // end, so a host without a firewall is no error here.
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
  // A front end that is off is still tried. When its command fails, the output holds the commands
  // themselves, so the user can copy them after reading the error.
  auto open = remoteFirewallOpen(s, {8443});
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.message,
            "Mở tường lửa thất bại: ssh: process exited with status 252. Bạn có thể chạy thủ công "
            "lệnh bên dưới.");
  EXPECT_EQ(open.output, "firewall-cmd --permanent --add-port=8443/tcp\nfirewall-cmd --reload");

  useFirewall(srv, "none");
  auto none = remoteFirewallStatus(s, {8443});
  // The name "none" means that detection ran and found nothing; a status that could not be read
  // has an empty name instead, as the last test shows.
  EXPECT_EQ(none.manager, "none");
  EXPECT_FALSE(none.active);
  EXPECT_EQ(none.message,
            "Không phát hiện tường lửa host (ufw/firewalld/iptables). Cổng có thể đã mở ở tầng "
            "host; vẫn hãy kiểm tra tường lửa nhà cung cấp (Security Group/Cloud Firewall).");
  // Without a front end there is nothing to run, so the open reports failure and returns one hint
  // per port, in the order asked: 8443 before 443.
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
  // An empty list is not an error for the status, which still detects the front end but leaves the
  // commands absent.
  auto empty = remoteFirewallStatus(s, {});
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.ports, std::vector<int>{});
  EXPECT_EQ(empty.commands, std::nullopt);
  // Opening is stricter: 0 and 65536 lie just outside the valid range, nothing is left after
  // cleaning, and it stops before detection.
  EXPECT_EQ(remoteFirewallOpen(s, {0, 65536}).message, "Không có cổng hợp lệ để mở.");
  // There is no "ufw status verbose" either: with no port to look up, the listing is not fetched.
  EXPECT_EQ(firewallCalls(srv), Strings{"ufw status"});  // the detection of the status only
}

TEST_F(RemoteFirewallTest, WholePortsOfTheServersOwnRules) {
  connectAdmin();
  useFirewall(srv, "ufw-active");
  // These rules are made on the server itself, not through the program. 18443 must not make 8443
  // look open, nor the UDP rule 443.
  srv.command("exec ufw allow 18443/tcp >/dev/null && ufw allow 443/udp >/dev/null");
  // The open ports keep the order of the request, so 18443 comes before 22.
  EXPECT_EQ(remoteFirewallStatus(s, {443, 8443, 18443, 22}).open, (std::vector<int>{18443, 22}));

  useFirewall(srv, "firewalld");
  // The reload is needed because --list-ports shows the running configuration, which a --permanent
  // change does not touch.
  srv.command(
      "exec firewall-cmd --permanent --add-port=18443/tcp >/dev/null && "
      "firewall-cmd --reload >/dev/null");
  EXPECT_EQ(remoteFirewallStatus(s, {8443, 18443}).open, std::vector<int>{18443});
}

// A front end that is off (or none at all) above rules that filter: the rules are reported and
// opened where they are, iptables automatically, nftables by hand.
TEST_F(RemoteFirewallTest, WhatFiltersBelowAnOffFrontEnd) {
  const std::string hostAdvice =
      ". Dùng nút mở cổng hoặc chạy lệnh bên dưới với quyền quản trị. "
      "Nhớ mở cả tường lửa nhà cung cấp (Security Group).";
  const std::string nftAdvice =
      ". Chương trình chưa tự mở cổng cho nftables: hãy chạy lệnh bên dưới với quyền quản trị, "
      "rồi thêm quy tắc vào /etc/nftables.conf nếu muốn giữ sau khi khởi động lại. Nhớ mở cả "
      "tường lửa nhà cung cấp (Security Group).";
  const std::string nftOpen =
      "Máy chủ đang lọc cổng bằng nftables; chương trình chưa tự mở cổng cho nftables. Hãy chạy "
      "thủ công lệnh bên dưới với quyền quản trị (và thêm vào /etc/nftables.conf nếu muốn giữ "
      "sau khi khởi động lại), rồi kiểm tra tường lửa nhà cung cấp.";
  // A single command is expected, as the input chain is the one filtering chain on this server.
  const Strings nftCommands{"nft insert rule inet filter input tcp dport 8443 accept"};
  struct Case {
    std::string mode;
    std::string manager;
    bool active;
    std::string message;
    // Whether remoteFirewallOpen succeeds. It is false for nftables and true for an off ufw, which
    // still accepts the rule.
    bool opens;
  };
  // The part in brackets appears only when ufw or firewalld is installed but off. In "iptables
  // nftables" the iptables rules let everything in, so nftables is reported without such a remark.
  const std::vector<Case> cases = {
      {"ufw-inactive iptables-cloud", "iptables", true,
       "Tường lửa host: iptables (ufw đang tắt, nhưng iptables vẫn đang lọc cổng)" + hostAdvice,
       true},
      {"firewalld-stopped iptables-cloud", "iptables", true,
       "Tường lửa host: iptables (firewalld đang tắt, nhưng iptables vẫn đang lọc cổng)" +
           hostAdvice,
       true},
      {"iptables-cloud", "iptables", true, "Tường lửa host: iptables" + hostAdvice, true},
      {"ufw-inactive nftables", "nftables", true,
       "Tường lửa host: nftables (ufw đang tắt, nhưng nftables vẫn đang lọc cổng)" + nftAdvice,
       false},
      {"iptables nftables", "nftables", true, "Tường lửa host: nftables" + nftAdvice, false},
      {"nftables", "nftables", true, "Tường lửa host: nftables" + nftAdvice, false},
      // Rules that let everything in do not filter: ufw's own state stands.
      {"ufw-inactive iptables", "ufw", false,
       "ufw đang TẮT — tầng host không chặn cổng. Vẫn cần kiểm tra tường lửa nhà cung cấp.", true},
  };
  connectAdmin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    useFirewall(srv, c.mode);
    auto status = remoteFirewallStatus(s, {8443});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.manager, c.manager);
    EXPECT_EQ(status.active, c.active);
    EXPECT_EQ(status.message, c.message);
    if (c.manager == "nftables") {
      EXPECT_EQ(status.commands, nftCommands);
    }

    auto opened = remoteFirewallOpen(s, {8443});
    EXPECT_EQ(opened.ok, c.opens) << opened.message;
    // For nftables the open gives the same command as the status, but as text to run by hand.
    if (c.manager == "nftables") {
      EXPECT_EQ(opened.message, nftOpen);
      EXPECT_EQ(opened.output, text::join(nftCommands, "\n"));
      // Reading calls are allowed here, changing ones are not: "-I" catches inserts by iptables
      // and ip6tables, and the other two conditions cover ufw and nft.
      for (const auto& call : firewallCalls(srv)) {
        EXPECT_TRUE(call.find("-I") == std::string::npos && !call.starts_with("ufw allow") &&
                    !call.starts_with("nft insert"))
            << call;
      }
    }
    if (c.manager == "iptables") {
      auto rules = firewallRules(srv, "iptables");
      // Index 0 is the policy line, so index 1 is the first rule of the chain. The size is
      // asserted first because the next line reads that element.
      ASSERT_GE(rules.size(), 2U);
      EXPECT_EQ(rules[1], "-A INPUT -p tcp -m tcp --dport 8443 -j ACCEPT");  // before the REJECT
      // Rules are tried from the top, so an accept placed after this REJECT would have no effect.
      // This is why the commands use -I and not -A.
      EXPECT_EQ(rules.back(), "-A INPUT -j REJECT --reject-with icmp-host-prohibited");
      EXPECT_EQ(firewallRules(srv, "ip6tables")[1],
                "-A INPUT -p tcp -m tcp --dport 8443 -j ACCEPT");
    }
  }
}

// Covers the two states in which the firewall cannot be read, no session and an account without
// root rights. The call log is checked once at the end and must be empty for both.
TEST_F(RemoteFirewallTest, WithoutRightsOrConnectionNothingRuns) {
  useFirewall(srv, "ufw-active");
  // The fixture has not connected yet. The status names the missing connection, while the open
  // answers with the message about missing rights.
  auto offline = remoteFirewallStatus(s, {8443});
  EXPECT_FALSE(offline.ok);
  EXPECT_EQ(offline.message, "Chưa kết nối SSH.");
  EXPECT_EQ(remoteFirewallOpen(s, {8443}).message, ssh::noPrivMessage);

  // The tools need root (and live outside the account's PATH): without rights the status says
  // it cannot read the firewall, never that it is off or missing.
  connectAs("PLAIN_USER", "PLAIN_PASSWORD");
  // The ports are cleaned even when the firewall cannot be read, so the 0 is gone from the answer.
  auto status = remoteFirewallStatus(s, {8443, 0});
  EXPECT_FALSE(status.ok);
  // An empty name, unlike "none", says that the front end is unknown. The open ports and commands
  // are absent for the same reason, so a caller cannot mistake this for a host without a firewall.
  EXPECT_EQ(status.manager, "");
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.ports, std::vector<int>{8443});
  EXPECT_EQ(status.open, std::nullopt);
  EXPECT_EQ(status.commands, std::nullopt);
  EXPECT_EQ(status.message,
            "Không đọc được tường lửa host: tài khoản này không có quyền quản trị (root/sudo) nên "
            "không xem được quy tắc tường lửa. Hãy đăng nhập bằng root hoặc tài khoản có sudo để "
            "kiểm tra; vẫn cần kiểm tra tường lửa nhà cung cấp (Security Group/Cloud Firewall).");
  auto open = remoteFirewallOpen(s, {8443});
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.message, ssh::noPrivMessage);
  // All three entry points must check the rights before they detect anything; otherwise the call
  // log below would not be empty.
  auto exposure = remoteFirewallOpenExposure(s, 8443, true, true);
  EXPECT_EQ(exposure.message, ssh::noPrivMessage);
  EXPECT_EQ(firewallCalls(srv), Strings{});
}

}  // namespace
}  // namespace kestrava::remote
