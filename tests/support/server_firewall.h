#pragma once
// The firewall front ends of the booted test server (testenv/server/firewall-switch): pick them
// for a test and read back what they were asked and what rules they hold.
#include <string>
#include <vector>

#include "tests/support/ssh_test_server.h"

namespace kestrava::testing {

// "ufw-active", "ufw-inactive", "firewalld", "firewalld-stopped", "iptables",
// "iptables-cloud", "nftables" or "none", or several separated by blanks ("ufw-inactive
// iptables-cloud"); fresh state and an empty call log.
void useFirewall(SshTestServer& srv, const std::string& mode);
// Every call of a front end since useFirewall, one command line each.
std::vector<std::string> firewallCalls(SshTestServer& srv);
// The rules as the front end prints them (ufw status, firewall-cmd --permanent --list-ports,
// iptables -S INPUT), without counting as a call; blanks at the ends of lines dropped. `tool`
// ("iptables", "ip6tables", "nft", ...) picks one when several are installed.
std::vector<std::string> firewallRules(SshTestServer& srv, const std::string& tool = "");

}  // namespace kestrava::testing
