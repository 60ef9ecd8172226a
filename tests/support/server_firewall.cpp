#include "tests/support/server_firewall.h"

namespace kestrava::testing {

namespace {
const std::string kSwitch = "exec /etc/kestrava-firewall/firewall-switch ";
}

void useFirewall(SshTestServer& srv, const std::string& mode) {
  srv.command(kSwitch + mode);
}

std::vector<std::string> firewallCalls(SshTestServer& srv) {
  return srv.command(kSwitch + "calls");
}

std::vector<std::string> firewallRules(SshTestServer& srv, const std::string& tool) {
  return srv.command(kSwitch + "show " + tool);
}

}  // namespace kestrava::testing
