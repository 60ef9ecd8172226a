#include "remote/server_config.h"

#include <algorithm>

#include "local/addresses.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "platform/text.h"
#include "remote/layout.h"
#include "ssh/runner.h"
#include "ssh/tunnel.h"

namespace kestrava::remote {
namespace {

using ssh::failResult;
using ssh::okResult;

Result<> checkTLSPath(const std::string& path) {
  if (text::containsAny(path, " \t\r\n\\")) {
    return fail("đường dẫn TLS không được chứa khoảng trắng hoặc dấu gạch chéo ngược");
  }
  if (isProtectedHomePath(path)) {
    return fail(
        std::string("chứng chỉ TLS dưới /root hoặc /home không đọc được bởi dịch vụ (ProtectHome). "
                    "Hãy đặt tại /etc/ssl hoặc ") +
        kRootDir);
  }
  return {};
}

// systemd expands %-specifiers and $-variables in ExecStart, takes quotes and backslashes as
// quoting and a lone ";" as the end of a command. Escaping them makes it hand the engine exactly
// the validated text (a certificate at /etc/kv/a%20b$X.pem stays that path).
std::string execWord(const std::string& value) {
  if (value == ";") return "\\;";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '%' || c == '$') {
      out += c;
    } else if (c == '"' || c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace

GatewayConfig remoteDefaultGatewayConfig() {
  // As on this PC, except that the proxy serves every address of the server.
  GatewayConfig c = local::defaultGatewayConfig();
  c.proxyHost = "0.0.0.0";
  return c;
}

Result<GatewayConfig> normalizeRemoteGatewayConfig(const GatewayConfig& in) {
  auto c = local::checkGatewayFields(
      in, remoteDefaultGatewayConfig(),
      "địa chỉ quảng bá không được là 0.0.0.0/:: — hãy nhập IP công khai của VPS");
  if (!c) return c;
  if (auto r = checkTLSPath(c->tlsCertFile); !r) return fail(r.error());
  if (auto r = checkTLSPath(c->tlsKeyFile); !r) return fail(r.error());
  return c;
}

bool isProtectedHomePath(const std::string& path) {
  std::string p = text::trimSpace(path);
  return p == "/root" || p == "/home" || p.rfind("/root/", 0) == 0 || p.rfind("/home/", 0) == 0;
}

std::string remoteOverrideUnit(const GatewayConfig& cfg) {
  std::string cmd = "ExecStart=" + std::string(kEnginePath) + " -data " + kDataDir + " -mihomo " +
                    kMihomoPath + " -panel " +
                    execWord(local::joinHostPort(cfg.panelHost, cfg.panelPort)) + " -proxy-host " +
                    execWord(cfg.proxyHost);
  if (!cfg.connectHost.empty()) cmd += " -connect-host " + execWord(cfg.connectHost);
  if (!cfg.panelAllowCIDR.empty()) cmd += " -panel-allow-cidr " + execWord(cfg.panelAllowCIDR);
  if (cfg.nativeInbound) cmd += " -native-inbound";
  if (!cfg.tlsCertFile.empty() && !cfg.tlsKeyFile.empty()) {
    cmd += " -tls-cert " + execWord(cfg.tlsCertFile) + " -tls-key " + execWord(cfg.tlsKeyFile);
  }
  return "# Managed by Kestrava Manager — do not edit by hand.\n"
         "[Service]\n"
         "ExecStart=\n" +
         cmd + "\n";
}

std::string lastLine(const std::string& output) {
  auto lines = text::split(text::trimSpace(output), '\n');
  auto last = std::find_if(lines.rbegin(), lines.rend(),
                           [](const std::string& l) { return !text::trimSpace(l).empty(); });
  return last == lines.rend() ? "" : text::trimSpace(*last);
}

Result<GatewayConfig> decodeConfigCopy(const std::string& copy) {
  const char* damaged = "bản sao cấu hình trên VPS bị hỏng (không đọc được JSON)";
  Json doc = Json::parse(copy, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(damaged);
  auto decoded = local::decodeGatewayConfig(doc);
  if (!decoded) return fail(damaged);

  GatewayConfig c = local::repairGatewayFields(*decoded, remoteDefaultGatewayConfig());
  if (auto cidr = local::validateCIDRList(decoded->panelAllowCIDR)) c.panelAllowCIDR = *cidr;
  return c;
}

GatewayConfig configFromCopy(const std::string& copy) {
  if (copy.empty()) return remoteDefaultGatewayConfig();
  return decodeConfigCopy(copy).value_or(remoteDefaultGatewayConfig());
}

namespace {

constexpr const char* kNoCopy = "KESTRAVA-NO-COPY";
constexpr const char* kCopyBegin = "KESTRAVA-COPY-BEGIN";
constexpr const char* kCopyEnd = "KESTRAVA-COPY-END";

}  // namespace

std::string readCopyCommand() {
  const std::string path = kConfigCopyPath;
  return "if [ -e " + path + " ]; then echo " + kCopyBegin + " && cat " + path +
         " && echo && echo " + kCopyEnd + "; else echo " + kNoCopy + "; fi";
}

Result<GatewayConfig> configFromReadOutput(const std::string& output, bool commandOk) {
  const char* unreadable = "không đọc được bản sao cấu hình trên VPS";
  auto lines = text::split(output, '\n');
  auto is = [](const char* marker) {
    return [marker](const std::string& l) { return text::trimSpace(l) == marker; };
  };
  auto begin = std::find_if(lines.begin(), lines.end(), is(kCopyBegin));
  if (begin == lines.end()) {
    if (commandOk && std::any_of(lines.begin(), lines.end(), is(kNoCopy))) {
      return remoteDefaultGatewayConfig();
    }
    return fail(unreadable);
  }
  auto end = std::find_if(begin + 1, lines.end(), is(kCopyEnd));
  if (!commandOk || end == lines.end()) return fail(unreadable);
  std::vector<std::string> body(begin + 1, end);
  return decodeConfigCopy(text::trimSpace(text::join(body, "\n")));
}

Result<GatewayConfig> readConfigForChange(const ssh::PrivCtx& ctx) {
  if (!ctx.client) return fail(ssh::errNotConnected);
  auto r = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password, readCopyCommand());
  return configFromReadOutput(r.output, r.ok());
}

std::string savedConfigMessage(const GatewayConfig& cfg) {
  std::string msg = "Đã lưu cấu hình và khởi động lại dịch vụ trên VPS.";
  bool loopback = local::isLoopbackHost(cfg.panelHost);
  if (!loopback && !local::isUnspecifiedHost(cfg.panelHost)) {
    msg +=
        " Lưu ý: panel bind ngoài loopback — tunnel của Manager chỉ hoạt động khi panel bind "
        "127.0.0.1 hoặc 0.0.0.0.";
  }
  if (!loopback && cfg.tlsCertFile.empty()) {
    msg += " Ngoài ra panel công khai với chứng chỉ tự ký sẽ bị trình duyệt cảnh báo.";
  }
  return msg;
}

RemoteConfigResult remoteGetConfig(ssh::sshSession& s) {
  auto ctx = ssh::privCtx(s);
  if (!ctx.client) return {false, "Chưa kết nối SSH.", GatewayConfig{}};
  // The page is shown the defaults over a copy that cannot be used, as always; only a copy that
  // was read records its panel port (a tunnel to the real panel must not be moved to 8443).
  auto read = readConfigForChange(ctx);
  if (!read) return {true, "", remoteDefaultGatewayConfig()};
  ssh::setRemotePanelPort(s, ctx.client, read->panelPort);
  return {true, "", *read};
}

ssh::SSHResult writeConfig(ssh::sshSession& s, const ssh::PrivCtx& ctx, const GatewayConfig& in) {
  auto normalized = normalizeRemoteGatewayConfig(in);
  if (!normalized) return failResult(normalized.error());
  const GatewayConfig& cfg = *normalized;
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();

  std::string command = std::string("mkdir -p ") + kDropInDir + " && echo " +
                        base64::encode(remoteOverrideUnit(cfg)) + " | base64 -d > " +
                        kOverridePath + " && echo " + base64::encode(dumpPretty(Json(cfg))) +
                        " | base64 -d > " + kConfigCopyPath +
                        " && systemctl daemon-reload && systemctl restart kestrava";
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, command);
  if (!r.ok()) {
    return failResult(
        "Không áp dụng được cấu hình (dịch vụ có thể không khởi động với cấu hình mới): " + r.error,
        text::tail(r.output, 2000));
  }
  // Recorded before the service is tested: the files on the server now name this port.
  ssh::setRemotePanelPort(s, ctx.client, cfg.panelPort);

  auto state = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password,
                                 "sleep 2; systemctl is-active kestrava 2>/dev/null");
  if (lastLine(state.output) == "active") return okResult(savedConfigMessage(cfg));
  auto journal = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password,
                                   "journalctl -u kestrava -n 20 --no-pager --all 2>&1");
  return failResult(
      "Đã lưu cấu hình nhưng dịch vụ không hoạt động sau khi khởi động lại — kiểm tra cấu hình "
      "(ví dụ đường dẫn TLS). Xem log bên dưới.",
      text::tail(journal.output, 2000));
}

ssh::SSHResult remoteSetConfig(ssh::sshSession& s, const GatewayConfig& cfg) {
  ssh::ServerChange op(s);
  return writeConfig(s, op.ctx(), cfg);
}

}  // namespace kestrava::remote
