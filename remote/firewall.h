#pragma once
// The server's own packet filter: which front end it uses (ufw, firewalld or plain iptables),
// which of some TCP ports it already lets in, and the commands that open ports and port ranges,
// run with root rights. Where no front end is found the user gets hint lines instead; the
// provider's network firewall is out of reach, and every message says so.
#include <optional>
#include <string>
#include <vector>

#include "platform/json_fields.h"
#include "ssh/records.h"
#include "ssh/runner.h"
#include "ssh/session.h"

namespace kestrava::remote {

struct FirewallInfo {
  bool ok = false;
  std::string manager;
  bool active = false;
  std::vector<int> ports;                            // the requested ports after cleaning
  std::optional<std::vector<int>> open;              // null when none is open
  std::optional<std::vector<std::string>> commands;  // null when no port was requested
  std::string message;
};
inline constexpr auto jsonFields(const FirewallInfo*) {
  using R = FirewallInfo;
  return json::fields(json::field("ok", &R::ok), json::field("manager", &R::manager),
                      json::field("active", &R::active), json::field("ports", &R::ports),
                      json::field("open", &R::open), json::field("commands", &R::commands),
                      json::field("message", &R::message));
}

struct PortRange {
  int low = 0;
  int high = 0;
};
// The proxy's inbound ports, opened when the proxy is published.
inline constexpr PortRange kProxyPortRange{20000, 30000};

// Drops values outside 1..65535 and repetitions; keeps the order of first occurrence.
std::vector<int> cleanPorts(const std::vector<int>& ports);
// "443, 8443"
std::string joinPorts(const std::vector<int>& ports);

// One command per port for the manager ("ufw", "firewalld", "iptables"; anything else gets
// hint lines), firewalld's reload last.
std::vector<std::string> firewallOpenCommands(const std::string& manager,
                                              const std::vector<int>& ports);
// Single ports first, then ranges, then firewalld's reload.
std::vector<std::string> firewallPortSpecCommands(const std::string& manager,
                                                  const std::vector<int>& singles,
                                                  const std::vector<PortRange>& ranges);

struct FirewallManager {
  std::string name = "none";
  bool active = false;
};
// Reads the output of the detection script.
FirewallManager parseFirewallDetection(const std::string& output);
// Runs the detection script on the server with the operation's context (through sudo when the
// account can); no client: none, not active.
FirewallManager remoteFirewallManager(const ssh::PrivCtx& ctx);

// Whether a status listing ("ufw status", "firewall-cmd --list-ports") lets TCP traffic in to
// the port. Only whole port numbers count (a rule for 8443 says nothing about 443), a port
// inside an allowed range counts, and for ufw only allow and limit rules for incoming traffic.
bool firewallListingAllows(const std::string& manager, const std::string& listing, int port);

FirewallInfo remoteFirewallStatus(ssh::sshSession& s, const std::vector<int>& ports);
// Bound method RemoteFirewallOpen: a change of the server of its own (ssh::ServerChange).
ssh::SSHResult remoteFirewallOpen(ssh::sshSession& s, const std::vector<int>& ports);
// The same as a step of a larger operation, on its context.
ssh::SSHResult openFirewallPorts(const ssh::PrivCtx& ctx, const std::vector<int>& ports);
// Opens the panel port and/or the proxy range for publishing, as a step of the exposure change
// on its context; nothing to open: ok at once.
ssh::SSHResult openFirewallForExposure(const ssh::PrivCtx& ctx, int panelPort, bool openPanel,
                                       bool openProxy);
// The same as a change of its own on the session's connection.
ssh::SSHResult remoteFirewallOpenExposure(ssh::sshSession& s, int panelPort, bool openPanel,
                                          bool openProxy);

}  // namespace kestrava::remote
