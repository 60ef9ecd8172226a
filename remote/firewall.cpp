#include "remote/firewall.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "platform/text.h"

namespace kestrava::remote {

namespace {

const char* const kDetectScript =
    "if command -v ufw >/dev/null 2>&1; then echo ufw; ufw status 2>/dev/null | head -n1; "
    "elif command -v firewall-cmd >/dev/null 2>&1; then echo firewalld; firewall-cmd --state "
    "2>/dev/null; elif command -v iptables >/dev/null 2>&1; then echo iptables; else echo none; "
    "fi";

const std::string kNoManagerStatus =
    "Không phát hiện tường lửa host (ufw/firewalld/iptables). Cổng có thể đã mở ở tầng host; vẫn "
    "hãy kiểm tra tường lửa nhà cung cấp (Security Group/Cloud Firewall).";
const std::string kUfwInactive =
    "ufw đang TẮT — tầng host không chặn cổng. Vẫn cần kiểm tra tường lửa nhà cung cấp.";
const std::string kNoManagerOpen =
    "Không phát hiện ufw/firewalld/iptables trên VPS. Hãy mở cổng thủ công và kiểm tra tường lửa "
    "nhà cung cấp.";
const std::string kNoManagerExposure =
    "Không phát hiện ufw/firewalld/iptables trên VPS — hãy mở cổng cần thiết thủ công, và kiểm tra "
    "tường lửa nhà cung cấp.";
const std::string kIptablesNoteOpen =
    " Lưu ý: quy tắc iptables này KHÔNG tự lưu sau khi khởi động lại — cài iptables-persistent nếu "
    "muốn giữ.";
const std::string kIptablesNoteExposure =
    " Lưu ý: quy tắc iptables KHÔNG tự lưu sau khi khởi động lại — cài iptables-persistent nếu "
    "muốn giữ.";

std::string singleCommand(const std::string& manager, int port) {
  auto p = std::to_string(port);
  if (manager == "ufw") return "ufw allow " + p + "/tcp";
  if (manager == "firewalld") return "firewall-cmd --permanent --add-port=" + p + "/tcp";
  if (manager == "iptables") return "iptables -I INPUT -p tcp --dport " + p + " -j ACCEPT";
  return "# Không phát hiện tường lửa host — mở cổng " + p + "/tcp bằng công cụ của bạn";
}

std::string rangeCommand(const std::string& manager, PortRange r) {
  auto lo = std::to_string(r.low);
  auto hi = std::to_string(r.high);
  if (manager == "ufw") return "ufw allow " + lo + ":" + hi + "/tcp";
  if (manager == "firewalld")
    return "firewall-cmd --permanent --add-port=" + lo + "-" + hi + "/tcp";
  if (manager == "iptables") {
    return "iptables -I INPUT -p tcp --dport " + lo + ":" + hi + " -j ACCEPT";
  }
  return "# Không phát hiện tường lửa host — mở dải " + lo + "-" + hi + "/tcp bằng công cụ của bạn";
}

void addReload(const std::string& manager, std::vector<std::string>& commands) {
  if (manager == "firewalld" && !commands.empty()) commands.emplace_back("firewall-cmd --reload");
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A whole decimal port number, or -1.
int portNumber(std::string_view s) {
  if (s.empty() || s.size() > 5) return -1;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 1 || v > 65535) return -1;
  return v;
}

// "8443", "20000:30000" (ufw) or "20000-30000" (firewalld) covers the port.
bool portsCover(std::string_view spec, char rangeSep, int port) {
  auto sep = spec.find(rangeSep);
  if (sep == std::string_view::npos) return portNumber(spec) == port;
  int lo = portNumber(spec.substr(0, sep));
  int hi = portNumber(spec.substr(sep + 1));
  return lo > 0 && hi > 0 && lo <= port && port <= hi;
}

// One ufw "To" word: ports (comma-separated items, ranges with ':'), optionally "/tcp" or
// "/udp"; a rule without a protocol covers both.
bool ufwToCovers(const std::string& to, int port) {
  std::string_view ports = to;
  auto slash = to.find('/');
  if (slash != std::string::npos) {
    if (to.substr(slash + 1) != "tcp") return false;
    ports = ports.substr(0, slash);
  }
  for (const auto& item : text::split(ports, ',')) {
    if (portsCover(item, ':', port)) return true;
  }
  return false;
}

bool ufwAllows(const std::string& listing, int port) {
  for (const auto& line : text::split(listing, '\n')) {
    auto w = words(line);
    auto action = std::find_if(w.begin(), w.end(), [](const std::string& t) {
      return t == "ALLOW" || t == "DENY" || t == "REJECT" || t == "LIMIT";
    });
    if (action == w.end() || (*action != "ALLOW" && *action != "LIMIT")) continue;
    auto next = action + 1;
    if (next != w.end() && (*next == "OUT" || *next == "FWD")) continue;
    if (std::any_of(w.begin(), action,
                    [&](const std::string& to) { return ufwToCovers(to, port); })) {
      return true;
    }
  }
  return false;
}

bool firewalldAllows(const std::string& listing, int port) {
  for (const auto& item : words(listing)) {
    if (item.size() > 4 && item.ends_with("/tcp") &&
        portsCover(std::string_view(item).substr(0, item.size() - 4), '-', port)) {
      return true;
    }
  }
  return false;
}

std::string joinLines(const std::vector<std::string>& lines) {
  return text::join(lines, "\n");
}

// Runs the opening commands as one && chain (the first failure ends it) and words the outcome:
// "Đã mở <opened> bằng <manager>.", the operation's own iptables note, the provider reminder.
ssh::SSHResult runOpen(const ssh::PrivCtx& ctx, const std::string& manager,
                       const std::vector<std::string>& commands, const std::string& opened,
                       const std::string& iptablesNote) {
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, text::join(commands, " && "));
  if (!r.ok()) {
    return ssh::failResult(
        "Mở tường lửa thất bại: " + r.error + ". Bạn có thể chạy thủ công lệnh bên dưới.",
        joinLines(commands));
  }
  std::string note = manager == "iptables" ? iptablesNote : "";
  return ssh::okResult("Đã mở " + opened + " bằng " + manager + "." + note +
                           " Đừng quên tường lửa nhà cung cấp (Security Group).",
                       joinLines(commands) + "\n" + text::trimSpace(r.output));
}

}  // namespace

std::vector<int> cleanPorts(const std::vector<int>& ports) {
  std::vector<int> out;
  for (int p : ports) {
    if (p < 1 || p > 65535) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

std::string joinPorts(const std::vector<int>& ports) {
  std::vector<std::string> parts;
  parts.reserve(ports.size());
  for (int p : ports) parts.push_back(std::to_string(p));
  return text::join(parts, ", ");
}

std::vector<std::string> firewallOpenCommands(const std::string& manager,
                                              const std::vector<int>& ports) {
  return firewallPortSpecCommands(manager, ports, {});
}

std::vector<std::string> firewallPortSpecCommands(const std::string& manager,
                                                  const std::vector<int>& singles,
                                                  const std::vector<PortRange>& ranges) {
  std::vector<std::string> commands;
  commands.reserve(singles.size() + ranges.size() + 1);
  for (int p : singles) commands.push_back(singleCommand(manager, p));
  for (auto r : ranges) commands.push_back(rangeCommand(manager, r));
  addReload(manager, commands);
  return commands;
}

FirewallManager parseFirewallDetection(const std::string& output) {
  FirewallManager m;
  for (const auto& line : text::split(output, '\n')) {
    auto name = text::trimSpace(line);
    if (name == "ufw" || name == "firewalld" || name == "iptables" || name == "none") {
      m.name = name;
      break;
    }
  }
  auto all = lower(output);
  if (m.name == "ufw") m.active = all.find("status: active") != std::string::npos;
  if (m.name == "firewalld") m.active = all.find("running") != std::string::npos;
  if (m.name == "iptables") m.active = true;
  return m;
}

FirewallManager remoteFirewallManager(const ssh::PrivCtx& ctx) {
  if (!ctx.client) return {};
  auto r = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password, kDetectScript);
  return parseFirewallDetection(r.output);
}

bool firewallListingAllows(const std::string& manager, const std::string& listing, int port) {
  if (manager == "ufw") return ufwAllows(listing, port);
  if (manager == "firewalld") return firewalldAllows(listing, port);
  return false;
}

FirewallInfo remoteFirewallStatus(ssh::sshSession& s, const std::vector<int>& ports) {
  FirewallInfo info;
  info.ports = cleanPorts(ports);
  auto ctx = ssh::privCtx(s);
  if (!ctx.client) {
    FirewallInfo offline;
    offline.message = "Chưa kết nối SSH.";
    return offline;
  }
  auto fw = remoteFirewallManager(ctx);
  info.ok = true;
  info.manager = fw.name;
  info.active = fw.active;
  if (!info.ports.empty()) info.commands = firewallOpenCommands(fw.name, info.ports);

  std::string probe;
  if (fw.name == "ufw") probe = "ufw status 2>/dev/null";
  if (fw.name == "firewalld") probe = "firewall-cmd --list-ports 2>/dev/null";
  if (!info.ports.empty() && !probe.empty()) {
    auto listing = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password, probe).output;
    for (int p : info.ports) {
      if (!firewallListingAllows(fw.name, listing, p)) continue;
      if (!info.open) info.open.emplace();
      info.open->push_back(p);
    }
  }

  if (fw.name == "none") {
    info.message = kNoManagerStatus;
  } else if (fw.name == "ufw" && !fw.active) {
    info.message = kUfwInactive;
  } else {
    info.message = "Tường lửa host: " + fw.name +
                   ". Dùng nút mở cổng hoặc chạy lệnh bên dưới với quyền quản trị. Nhớ mở cả "
                   "tường lửa nhà cung cấp (Security Group).";
  }
  return info;
}

ssh::SSHResult remoteFirewallOpen(ssh::sshSession& s, const std::vector<int>& ports) {
  if (cleanPorts(ports).empty()) return ssh::failResult("Không có cổng hợp lệ để mở.");
  ssh::ServerChange op(s);
  return openFirewallPorts(op.ctx(), ports);
}

ssh::SSHResult openFirewallPorts(const ssh::PrivCtx& ctx, const std::vector<int>& ports) {
  auto cleaned = cleanPorts(ports);
  if (cleaned.empty()) return ssh::failResult("Không có cổng hợp lệ để mở.");
  if (ctx.mode == ssh::privNone) return ssh::failResult(ssh::noPrivMessage);
  // An inactive ufw still gets the rules: they apply the moment it is switched on.
  auto fw = remoteFirewallManager(ctx);
  auto commands = firewallOpenCommands(fw.name, cleaned);
  if (fw.name == "none") return ssh::failResult(kNoManagerOpen, joinLines(commands));
  return runOpen(ctx, fw.name, commands, "cổng " + joinPorts(cleaned), kIptablesNoteOpen);
}

ssh::SSHResult remoteFirewallOpenExposure(ssh::sshSession& s, int panelPort, bool openPanel,
                                          bool openProxy) {
  ssh::ServerChange op(s);
  return openFirewallForExposure(op.ctx(), panelPort, openPanel, openProxy);
}

ssh::SSHResult openFirewallForExposure(const ssh::PrivCtx& ctx, int panelPort, bool openPanel,
                                       bool openProxy) {
  if (!openPanel && !openProxy) return ssh::okResult("");
  if (ctx.mode == ssh::privNone) return ssh::failResult(ssh::noPrivMessage);
  auto fw = remoteFirewallManager(ctx);
  std::vector<int> singles;
  std::vector<PortRange> ranges;
  if (openPanel) singles.push_back(panelPort);
  if (openProxy) ranges.push_back(kProxyPortRange);
  auto commands = firewallPortSpecCommands(fw.name, singles, ranges);
  if (fw.name == "none") return ssh::failResult(kNoManagerExposure, joinLines(commands));

  auto range = std::to_string(kProxyPortRange.low) + "–" + std::to_string(kProxyPortRange.high);
  std::string opened = openPanel && openProxy
                           ? "cổng panel " + std::to_string(panelPort) + " và dải proxy " + range
                       : openPanel ? "cổng panel " + std::to_string(panelPort)
                                   : "dải proxy " + range;
  return runOpen(ctx, fw.name, commands, opened, kIptablesNoteExposure);
}

}  // namespace kestrava::remote
