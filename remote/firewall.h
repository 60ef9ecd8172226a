#pragma once
// The server's own packet filter: which front end it uses (ufw, firewalld or plain iptables),
// which of some TCP ports it already lets in, and the commands that open ports and port ranges,
// run with root rights. When the front end is off, what filters below it (iptables' INPUT chain,
// a native nftables input chain) is reported instead. Where nothing is found the user gets hint
// lines; for nftables the commands to run by hand. The provider's network firewall is out of
// reach, and every message says so. Reading the filter needs root rights: an account without
// them is told so rather than given a reading of nothing.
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

struct FirewallManager {
  // "ufw", "firewalld", "iptables", "nftables" (a native input chain that drops) or "none".
  std::string name = "none";
  bool active = false;
  // False when the account has no root rights: nothing was read, and name says nothing.
  bool readable = true;
  // The installed front end ("ufw", "firewalld") that is off while `name` filters below it.
  std::string offFrontEnd;
  // ip6tables answers: iptables rules are added for IPv6 too.
  bool ip6 = false;
  // nftables: the input chains that drop, as "family table chain" ("inet filter input"); an
  // empty entry for a chain whose name is not safe to put into a command.
  std::vector<std::string> nftChains;
};

// One command per port for the manager ("ufw", "firewalld", "iptables"; anything else gets
// hint lines), firewalld's reload last. An iptables command adds its rule only when the chain
// does not hold it yet, so it can run again without piling up duplicates.
std::vector<std::string> firewallOpenCommands(const std::string& manager,
                                              const std::vector<int>& ports);
std::vector<std::string> firewallOpenCommands(const FirewallManager& fw,
                                              const std::vector<int>& ports);
// Single ports first, then ranges, then firewalld's reload. With a detected manager, iptables
// rules go to ip6tables too when it answers, and nftables gets one rule per dropping chain.
std::vector<std::string> firewallPortSpecCommands(const std::string& manager,
                                                  const std::vector<int>& singles,
                                                  const std::vector<PortRange>& ranges);
std::vector<std::string> firewallPortSpecCommands(const FirewallManager& fw,
                                                  const std::vector<int>& singles,
                                                  const std::vector<PortRange>& ranges);

// Reads the output of the detection script: the front end and its state, then (when it is not
// enforcing) the listings of iptables, ip6tables and nftables that say what filters instead.
FirewallManager parseFirewallDetection(const std::string& output);
// Runs the detection script on the server with the operation's context, as root. Without
// rights nothing runs (readable false); no client: none, not active.
FirewallManager remoteFirewallManager(const ssh::PrivCtx& ctx);

// Whether a status listing ("ufw status [verbose]", "firewall-cmd --list-ports") lets TCP
// traffic in to the port from anywhere. Only whole port numbers count (a rule for 8443 says
// nothing about 443), and a port inside an allowed range counts. ufw: like ufw itself, the first
// incoming IPv4 rule for the port from any source decides (allow and limit open it, deny and
// reject close it); rules for one source address neither open nor close it for everyone; no
// such rule: the default policy for incoming traffic when the listing shows it, else closed.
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
