#include "local/firewall.h"

#include <algorithm>

#include "local/addresses.h"
#include "platform/layout.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kestrava::local {

std::vector<FirewallRule> firewallRules(const std::string& enginePath) {
  return {{"Kestrava Gateway", enginePath}, {"Kestrava mihomo", layout::mihomoPathFor(enginePath)}};
}

std::string firewallCommandFor(const FirewallRule& rule) {
  return "netsh advfirewall firewall add rule name=\"" + rule.name +
         "\" dir=in action=allow program=\"" + rule.program + "\" enable=yes";
}

std::vector<std::string> firewallCommands(const std::vector<FirewallRule>& rules) {
  std::vector<std::string> out;
  out.reserve(rules.size());
  for (const auto& r : rules) out.push_back(firewallCommandFor(r));
  return out;
}

Result<> runNetsh(const std::vector<std::string>& args) {
  auto run = process::runHidden("netsh", args);
  if (!run) return fail(run.error());
  if (run->exitCode == 0) return {};
  std::string out = text::trimSpace(run->output);
  if (!out.empty()) return fail(out);
  return fail("exit status " + std::to_string(run->exitCode));
}

bool firewallRuleExists(const std::string& name) {
  auto run =
      process::runHidden("netsh", {"advfirewall", "firewall", "show", "rule", "name=" + name});
  if (!run || run->exitCode != 0) return false;
  return text::lowerAscii(run->output).find("no rules match") == std::string::npos;
}

bool firewallRulesPresent(const std::vector<FirewallRule>& rules) {
  return std::all_of(rules.begin(), rules.end(),
                     [](const FirewallRule& r) { return firewallRuleExists(r.name); });
}

Result<> applyFirewallRules(const std::vector<FirewallRule>& rules) {
  for (const auto& r : rules) {
    (void)runNetsh({"advfirewall", "firewall", "delete", "rule", "name=" + r.name});
    auto added = runNetsh({"advfirewall", "firewall", "add", "rule", "name=" + r.name, "dir=in",
                           "action=allow", "program=" + r.program, "enable=yes"});
    if (!added) return fail(r.name + ": " + added.error());
  }
  return {};
}

FirewallStatus firewallStatus(const GatewayConfig& cfg, const std::string& enginePath) {
  FirewallStatus s;
  s.needed = !(isLoopbackHost(cfg.proxyHost) && isLoopbackHost(cfg.panelHost));
  auto rules = firewallRules(enginePath);
  s.commands = firewallCommands(rules);
  s.rulesPresent = firewallRulesPresent(rules);
  s.proxyHost = cfg.proxyHost;
  if (!s.needed) {
    s.message =
        "Proxy đang chạy trên 127.0.0.1 (chỉ máy này). Chưa cần mở tường lửa — chọn IP LAN để chia "
        "sẻ cho máy khác.";
  } else if (s.rulesPresent) {
    s.message = "Đã có quy tắc tường lửa cho Kestrava — máy khác trong mạng có thể kết nối.";
  } else {
    s.message =
        "Proxy đang mở ngoài loopback nhưng chưa có quy tắc tường lửa. Nhấn \"Mở tường lửa\" hoặc "
        "chạy lệnh bên dưới bằng quyền quản trị.";
  }
  return s;
}

}  // namespace kestrava::local
