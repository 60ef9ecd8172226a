#pragma once
// Windows firewall program rules for the engine and mihomo, managed through `netsh advfirewall
// firewall`. The firewall itself is the state: every status call reads it afresh.
#include <string>
#include <vector>

#include "local/gateway_config.h"
#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace kestrava::local {

struct FirewallRule {
  std::string name;
  std::string program;
};

struct FirewallStatus {
  bool supported = true;
  bool needed = false;
  bool rulesPresent = false;
  std::string proxyHost;
  std::vector<std::string> commands;
  std::string message;
};
inline constexpr auto jsonFields(const FirewallStatus*) {
  using R = FirewallStatus;
  return json::fields(json::field("supported", &R::supported), json::field("needed", &R::needed),
                      json::field("rulesPresent", &R::rulesPresent),
                      json::field("proxyHost", &R::proxyHost),
                      json::field("commands", &R::commands), json::field("message", &R::message));
}

// The two rules, gateway first, for the engine at `enginePath` and mihomo beside it.
std::vector<FirewallRule> firewallRules(const std::string& enginePath);
// The command that creates a rule, for the user to run by hand.
std::string firewallCommandFor(const FirewallRule& rule);
std::vector<std::string> firewallCommands(const std::vector<FirewallRule>& rules);

// Runs netsh hidden; a failure carries its trimmed output, or the system's error text when it
// printed nothing.
Result<> runNetsh(const std::vector<std::string>& args);
bool firewallRuleExists(const std::string& name);
// Tests the rules in order and stops at the first missing one.
bool firewallRulesPresent(const std::vector<FirewallRule>& rules);
// Deletes and re-adds each rule, so that applying twice leaves one rule of each name; stops at
// the first add that fails.
Result<> applyFirewallRules(const std::vector<FirewallRule>& rules);

FirewallStatus firewallStatus(const GatewayConfig& cfg, const std::string& enginePath);

}  // namespace kestrava::local
