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
  auto lines = srv.command(kSwitch + "show " + tool);
  // Real ufw pads its columns, the last one too: the blanks at a line's end say nothing.
  for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  return lines;
}

}  // namespace kestrava::testing
