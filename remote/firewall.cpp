#include "remote/firewall.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "platform/text.h"

namespace kestrava::remote {

namespace {

// The firewall tools live in the sbin folders, which an account's PATH often lacks (sudo's
// secure_path has them, a root login may not): detection and opening add them.
const std::string kSbinPath = "PATH=\"$PATH:/usr/local/sbin:/usr/sbin:/sbin\"; export PATH; ";

// Runs as root; the C locale keeps ufw's words English. When the front end is not enforcing,
// what filters below it is listed after a marker line each.
const std::string kDetectScript =
    kSbinPath +
    "LC_ALL=C; export LC_ALL\n"
    "has() { command -v \"$1\" >/dev/null 2>&1; }\n"
    "on=\n"
    "if has ufw; then echo ufw; s=$(ufw status 2>/dev/null | head -n1); echo \"$s\"\n"
    "  case \"$s\" in *'Status: active'*) on=1 ;; esac\n"
    "elif has firewall-cmd; then echo firewalld; firewall-cmd --state 2>/dev/null && on=1\n"
    "elif has iptables; then echo iptables\n"
    "else echo none; fi\n"
    "if [ -z \"$on\" ]; then\n"
    "  if has iptables; then echo @iptables; iptables -S INPUT 2>/dev/null; fi\n"
    "  if has ip6tables; then echo @ip6tables; ip6tables -S INPUT 2>/dev/null; fi\n"
    "  if has nft; then echo @nft; nft list ruleset 2>/dev/null; fi\n"
    "fi\n"
    "true";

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
const std::string kNoRights =
    "Không đọc được tường lửa host: tài khoản này không có quyền quản trị (root/sudo) nên không "
    "xem được quy tắc tường lửa. Hãy đăng nhập bằng root hoặc tài khoản có sudo để kiểm tra; vẫn "
    "cần kiểm tra tường lửa nhà cung cấp (Security Group/Cloud Firewall).";
const std::string kNftablesStatus =
    ". Chương trình chưa tự mở cổng cho nftables: hãy chạy lệnh bên dưới với quyền quản trị, rồi "
    "thêm quy tắc vào /etc/nftables.conf nếu muốn giữ sau khi khởi động lại. Nhớ mở cả tường lửa "
    "nhà cung cấp (Security Group).";
const std::string kNftablesOpen =
    "Máy chủ đang lọc cổng bằng nftables; chương trình chưa tự mở cổng cho nftables. Hãy chạy thủ "
    "công lệnh bên dưới với quyền quản trị (và thêm vào /etc/nftables.conf nếu muốn giữ sau khi "
    "khởi động lại), rồi kiểm tra tường lửa nhà cung cấp.";
const std::string kIptablesNoteOpen =
    " Lưu ý: quy tắc iptables này KHÔNG tự lưu sau khi khởi động lại — cài iptables-persistent nếu "
    "muốn giữ.";
const std::string kIptablesNoteExposure =
    " Lưu ý: quy tắc iptables KHÔNG tự lưu sau khi khởi động lại — cài iptables-persistent nếu "
    "muốn giữ.";

// "8443" or "20000:30000" as iptables and ufw write a port or a range.
std::string colonSpec(PortRange r) {
  if (r.low == r.high) return std::to_string(r.low);
  return std::to_string(r.low) + ":" + std::to_string(r.high);
}

// Adds the rule only when the chain does not hold it yet: -C fails (quietly) when it is missing.
std::string iptablesCommand(const std::string& tool, PortRange r) {
  auto rule = "INPUT -p tcp --dport " + colonSpec(r) + " -j ACCEPT";
  return tool + " -C " + rule + " 2>/dev/null || " + tool + " -I " + rule;
}

std::string hintCommand(PortRange r) {
  if (r.low == r.high) {
    return "# Không phát hiện tường lửa host — mở cổng " + std::to_string(r.low) +
           "/tcp bằng công cụ của bạn";
  }
  return "# Không phát hiện tường lửa host — mở dải " + std::to_string(r.low) + "-" +
         std::to_string(r.high) + "/tcp bằng công cụ của bạn";
}

// One port (low == high) or a range, for the detected manager.
void addPortCommands(const FirewallManager& fw, PortRange r, std::vector<std::string>& out) {
  auto lo = std::to_string(r.low);
  auto dashSpec = r.low == r.high ? lo : lo + "-" + std::to_string(r.high);
  if (fw.name == "ufw") {
    out.push_back("ufw allow " + colonSpec(r) + "/tcp");
  } else if (fw.name == "firewalld") {
    out.push_back("firewall-cmd --permanent --add-port=" + dashSpec + "/tcp");
  } else if (fw.name == "iptables") {
    out.push_back(iptablesCommand("iptables", r));
    if (fw.ip6) out.push_back(iptablesCommand("ip6tables", r));
  } else if (fw.name == "nftables" && !fw.nftChains.empty()) {
    const std::string hint =
        "# nftables đang lọc cổng — mở " + dashSpec + "/tcp trong chuỗi input của bạn";
    const std::string rule = " tcp dport " + dashSpec + " accept";
    for (const auto& chain : fw.nftChains) {
      out.push_back(chain.empty() ? hint : "nft insert rule " + chain);
      if (!chain.empty()) out.back() += rule;
    }
  } else {
    out.push_back(hintCommand(r));
  }
}

void addReload(const std::string& manager, std::vector<std::string>& commands) {
  if (manager == "firewalld" && !commands.empty()) commands.emplace_back("firewall-cmd --reload");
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

// One rule line of "ufw status [verbose]", cut into its columns: "To", the action with its
// direction ("ALLOW", "DENY IN", "ALLOW OUT", "ALLOW FWD") and "From", without the IPv6 marks,
// interfaces ("on eth0") and the comment.
struct UfwRule {
  std::vector<std::string> to;
  std::string action;
  std::string direction = "IN";
  std::vector<std::string> from;
  bool v6 = false;
};

std::optional<UfwRule> parseUfwRule(const std::string& line) {
  auto w = words(line);
  auto comment = std::find_if(w.begin(), w.end(), [](const std::string& t) { return t[0] == '#'; });
  w.erase(comment, w.end());
  auto action = std::find_if(w.begin(), w.end(), [](const std::string& t) {
    return t == "ALLOW" || t == "DENY" || t == "REJECT" || t == "LIMIT";
  });
  if (action == w.end()) return std::nullopt;
  UfwRule r;
  r.action = *action;
  auto from = action + 1;
  if (from != w.end() && (*from == "IN" || *from == "OUT" || *from == "FWD")) {
    r.direction = *from++;
  }
  auto column = [&r](auto begin, auto end) {
    std::vector<std::string> out;
    for (auto it = begin; it != end; ++it) {
      if (*it == "(v6)") {
        r.v6 = true;
      } else if (*it == "on" && it + 1 != end) {
        ++it;  // the interface
      } else {
        out.push_back(*it);
      }
    }
    return out;
  };
  r.to = column(w.begin(), action);
  r.from = column(from, w.end());
  return r;
}

// Whether the rule's "To" takes in the port: "Anywhere" takes in every port; otherwise its port
// word ("8443/tcp", "80,443/tcp", "20000:30000/tcp", "5000") does, after any address. An
// application profile ("OpenSSH") or a bare address says nothing we can read.
bool ufwRuleCovers(const UfwRule& r, int port) {
  if (r.to == std::vector<std::string>{"Anywhere"}) return true;
  return std::any_of(r.to.begin(), r.to.end(), [port](const std::string& t) {
    return std::isdigit(static_cast<unsigned char>(t[0])) && t.find('.') == std::string::npos &&
           ufwToCovers(t, port);
  });
}

// "Default: deny (incoming), allow (outgoing), disabled (routed)": incoming allowed.
bool ufwDefaultAllowsIncoming(const std::string& line) {
  auto w = words(line);
  if (w.empty() || w[0] != "Default:") return false;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i + 1].starts_with("(incoming)")) return w[i] == "allow";
  }
  return false;
}

bool ufwAllows(const std::string& listing, int port) {
  bool defaultAllow = false;
  for (const auto& line : text::split(listing, '\n')) {
    if (text::lowerAscii(text::trimSpace(line)) == "status: inactive") return false;
    if (ufwDefaultAllowsIncoming(line)) defaultAllow = true;
    auto r = parseUfwRule(line);
    // For everyone: incoming IPv4 rules from any source; ufw takes the first that matches.
    if (!r || r->v6 || r->direction != "IN") continue;
    if (r->from != std::vector<std::string>{"Anywhere"} || !ufwRuleCovers(*r, port)) continue;
    return r->action == "ALLOW" || r->action == "LIMIT";
  }
  return defaultAllow;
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

// The detection output: the front end's lines, then the listings after their marker lines.
struct DetectionParts {
  std::string head, iptables, ip6tables, nft;
};

DetectionParts splitDetection(const std::string& output) {
  DetectionParts parts;
  std::string* into = &parts.head;
  for (const auto& line : text::split(output, '\n')) {
    auto marker = text::trimSpace(line);
    if (marker == "@iptables") {
      into = &parts.iptables;
    } else if (marker == "@ip6tables") {
      into = &parts.ip6tables;
    } else if (marker == "@nft") {
      into = &parts.nft;
    } else {
      *into += line + "\n";
    }
  }
  return parts;
}

// "iptables -S INPUT": a DROP policy, or a rule that drops or rejects (a cloud image's final
// "-A INPUT -j REJECT --reject-with icmp-host-prohibited").
bool iptablesInputFilters(const std::string& listing) {
  for (const auto& line : text::split(listing, '\n')) {
    auto w = words(line);
    if (w.size() >= 3 && w[0] == "-P" && w[1] == "INPUT") {
      if (w[2] == "DROP" || w[2] == "REJECT") return true;
      continue;
    }
    if (w.size() < 2 || w[0] != "-A" || w[1] != "INPUT") continue;
    auto jump = std::find(w.begin(), w.end(), "-j");
    if (jump != w.end() && jump + 1 != w.end() && (jump[1] == "DROP" || jump[1] == "REJECT")) {
      return true;
    }
  }
  return false;
}

// A name nft printed that can go into a command as it is.
bool nftSafeName(const std::string& s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// "nft list ruleset": the base chains on the input hook that drop (policy drop, or a rule that
// drops or rejects), as "family table chain". iptables' own tables (nf_tables backend) show here
// too; they are read through iptables first, so they come up only when that reading failed.
std::vector<std::string> nftDroppingInputChains(const std::string& ruleset) {
  enum Block { kTable, kChain, kOther };
  struct Chain {
    std::string name;
    bool inputHook = false;
    bool drops = false;
  };
  std::vector<Block> stack;
  std::vector<std::string> table;  // family and name
  Chain chain;
  std::vector<std::string> found;
  auto closeChain = [&] {
    if (!chain.inputHook || !chain.drops || table.size() != 2) return;
    std::string id = nftSafeName(table[0]) && nftSafeName(table[1]) && nftSafeName(chain.name)
                         ? table[0] + " " + table[1] + " " + chain.name
                         : "";
    if (std::find(found.begin(), found.end(), id) == found.end()) found.push_back(id);
  };
  for (const auto& line : text::split(ruleset, '\n')) {
    auto w = words(line);
    auto opens = std::count(line.begin(), line.end(), '{');
    auto closes = std::count(line.begin(), line.end(), '}');
    if (opens > closes) {
      Block b = kOther;
      if (!w.empty() && w[0] == "table" && stack.empty()) {
        b = kTable;
        table.assign(w.begin() + 1, w.end() - (w.back() == "{" ? 1 : 0));
      } else if (w.size() >= 2 && w[0] == "chain" && !stack.empty() && stack.back() == kTable) {
        b = kChain;
        chain = Chain{w[1]};
      }
      stack.push_back(b);
      for (auto i = opens - closes; i > 1; --i) stack.push_back(kOther);
      continue;
    }
    if (closes > opens) {
      for (auto i = closes - opens; i > 0 && !stack.empty(); --i) {
        if (stack.back() == kChain) closeChain();
        stack.pop_back();
      }
      continue;
    }
    if (stack.empty() || stack.back() != kChain) continue;
    for (auto& t : w) {
      while (!t.empty() && t.back() == ';') t.pop_back();
    }
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] == "hook" && i + 1 < w.size() && w[i + 1] == "input") chain.inputHook = true;
      if (w[i] == "drop" || w[i] == "reject") chain.drops = true;
    }
  }
  return found;
}

std::string joinLines(const std::vector<std::string>& lines) {
  return text::join(lines, "\n");
}

// Runs the opening commands as one && chain (the first failure ends it) and words the outcome:
// "Đã mở <opened> bằng <manager>.", the operation's own iptables note, the provider reminder.
ssh::SSHResult runOpen(const ssh::PrivCtx& ctx, const std::string& manager,
                       const std::vector<std::string>& commands, const std::string& opened,
                       const std::string& iptablesNote) {
  // A command that is itself a list ("check || add") is grouped, so that the first failure
  // still ends the chain.
  std::vector<std::string> steps;
  steps.reserve(commands.size());
  for (const auto& c : commands) {
    steps.push_back(c.find("||") == std::string::npos ? c : "{ " + c + "; }");
  }
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, kSbinPath + text::join(steps, " && "));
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

std::string statusMessage(const FirewallManager& fw) {
  if (fw.name == "none") return kNoManagerStatus;
  if (fw.name == "ufw" && !fw.active) return kUfwInactive;
  std::string below;
  if (!fw.offFrontEnd.empty()) {
    below = " (" + fw.offFrontEnd + " đang tắt, nhưng " + fw.name + " vẫn đang lọc cổng)";
  }
  if (fw.name == "nftables") return "Tường lửa host: nftables" + below + kNftablesStatus;
  return "Tường lửa host: " + fw.name + below +
         ". Dùng nút mở cổng hoặc chạy lệnh bên dưới với quyền quản trị. Nhớ mở cả tường lửa nhà "
         "cung cấp (Security Group).";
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

std::vector<std::string> firewallOpenCommands(const FirewallManager& fw,
                                              const std::vector<int>& ports) {
  return firewallPortSpecCommands(fw, ports, {});
}

std::vector<std::string> firewallPortSpecCommands(const std::string& manager,
                                                  const std::vector<int>& singles,
                                                  const std::vector<PortRange>& ranges) {
  FirewallManager fw;
  fw.name = manager;
  return firewallPortSpecCommands(fw, singles, ranges);
}

std::vector<std::string> firewallPortSpecCommands(const FirewallManager& fw,
                                                  const std::vector<int>& singles,
                                                  const std::vector<PortRange>& ranges) {
  std::vector<std::string> commands;
  for (int p : singles) addPortCommands(fw, {p, p}, commands);
  for (auto r : ranges) addPortCommands(fw, r, commands);
  addReload(fw.name, commands);
  return commands;
}

FirewallManager parseFirewallDetection(const std::string& output) {
  auto parts = splitDetection(output);
  FirewallManager m;
  for (const auto& line : text::split(parts.head, '\n')) {
    auto name = text::trimSpace(line);
    if (name == "ufw" || name == "firewalld" || name == "iptables" || name == "none") {
      m.name = name;
      break;
    }
  }
  auto head = text::lowerAscii(parts.head);
  if (m.name == "ufw") m.active = head.find("status: active") != std::string::npos;
  if (m.name == "firewalld") m.active = head.find("running") != std::string::npos;
  if ((m.name == "ufw" || m.name == "firewalld") && m.active) return m;

  // The front end does not filter (or is plain iptables): report what does.
  m.ip6 = parts.ip6tables.find("-P INPUT") != std::string::npos;
  auto nftChains = nftDroppingInputChains(parts.nft);
  std::string off = m.name == "ufw" || m.name == "firewalld" ? m.name : "";
  if (iptablesInputFilters(parts.iptables) || iptablesInputFilters(parts.ip6tables)) {
    m.name = "iptables";
    m.offFrontEnd = off;
  } else if (!nftChains.empty()) {
    m.name = "nftables";
    m.offFrontEnd = off;
    m.nftChains = std::move(nftChains);
  }
  m.active = m.name == "iptables" || m.name == "nftables" || m.active;
  return m;
}

FirewallManager remoteFirewallManager(const ssh::PrivCtx& ctx) {
  if (!ctx.client) return {};
  // Run as the login account, the tools fail or are not on its PATH: that reading would say
  // "off" or "none" of a firewall that may well be on.
  if (ctx.mode == ssh::privNone) {
    FirewallManager unread;
    unread.readable = false;
    return unread;
  }
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, kDetectScript);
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
  if (!fw.readable) {
    FirewallInfo unread;
    unread.ports = info.ports;
    unread.message = kNoRights;
    return unread;
  }
  info.ok = true;
  info.manager = fw.name;
  info.active = fw.active;
  if (!info.ports.empty()) info.commands = firewallOpenCommands(fw, info.ports);

  std::string probe;
  if (fw.name == "ufw") probe = kSbinPath + "LC_ALL=C ufw status verbose 2>/dev/null";
  if (fw.name == "firewalld") probe = kSbinPath + "firewall-cmd --list-ports 2>/dev/null";
  if (!info.ports.empty() && !probe.empty()) {
    auto listing = ssh::runPriv(ctx.client, ctx.mode, ctx.password, probe).output;
    for (int p : info.ports) {
      if (!firewallListingAllows(fw.name, listing, p)) continue;
      if (!info.open) info.open.emplace();
      info.open->push_back(p);
    }
  }
  info.message = statusMessage(fw);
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
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  // An inactive ufw still gets the rules: they apply the moment it is switched on.
  auto fw = remoteFirewallManager(ctx);
  auto commands = firewallOpenCommands(fw, cleaned);
  if (fw.name == "none") return ssh::failResult(kNoManagerOpen, joinLines(commands));
  if (fw.name == "nftables") return ssh::failResult(kNftablesOpen, joinLines(commands));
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
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  auto fw = remoteFirewallManager(ctx);
  std::vector<int> singles;
  std::vector<PortRange> ranges;
  if (openPanel) singles.push_back(panelPort);
  if (openProxy) ranges.push_back(kProxyPortRange);
  auto commands = firewallPortSpecCommands(fw, singles, ranges);
  if (fw.name == "none") return ssh::failResult(kNoManagerExposure, joinLines(commands));
  if (fw.name == "nftables") return ssh::failResult(kNftablesOpen, joinLines(commands));

  auto range = std::to_string(kProxyPortRange.low) + "–" + std::to_string(kProxyPortRange.high);
  std::string opened = openPanel && openProxy
                           ? "cổng panel " + std::to_string(panelPort) + " và dải proxy " + range
                       : openPanel ? "cổng panel " + std::to_string(panelPort)
                                   : "dải proxy " + range;
  return runOpen(ctx, fw.name, commands, opened, kIptablesNoteExposure);
}

}  // namespace kestrava::remote
