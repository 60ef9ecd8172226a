#include "local/gateway_config.h"

#include "local/addresses.h"
#include "platform/files.h"
#include "platform/json_fields.h"
#include "platform/layout.h"
#include "platform/state_file.h"
#include "platform/text.h"

namespace kestrava::local {
namespace {

bool validPort(int port) {
  return port >= 1 && port <= 65535;
}

Result<> checkHost(const std::string& host, const std::string& prefix) {
  if (auto r = validateHost(host); !r) return fail(prefix + r.error());
  return {};
}

}  // namespace

GatewayConfig defaultGatewayConfig() {
  GatewayConfig c;
  c.panelHost = "127.0.0.1";
  c.panelPort = 8443;
  c.proxyHost = "127.0.0.1";
  return c;
}

Result<GatewayConfig> decodeGatewayConfig(const Json& j) {
  GatewayConfig c;
  if (auto r = json::take(j, c); !r) return fail(r.error());
  return c;
}

GatewayConfig loadGatewayConfig(const std::string& path) {
  auto raw = files::readFile(path);
  if (!raw) return defaultGatewayConfig();
  return parseGatewayConfig(*raw);
}

GatewayConfig parseGatewayConfig(std::string_view text) {
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return defaultGatewayConfig();
  auto decoded = decodeGatewayConfig(doc);
  if (!decoded) return defaultGatewayConfig();

  GatewayConfig c = repairGatewayFields(*decoded, defaultGatewayConfig());
  c.panelAllowCIDR = normalizeCIDRList(decoded->panelAllowCIDR);
  c.lanPublic = decoded->lanPublic;
  return c;
}

GatewayConfig repairGatewayFields(const GatewayConfig& d, GatewayConfig c) {
  if (auto h = text::trimSpace(d.panelHost); !h.empty()) c.panelHost = h;
  if (auto h = text::trimSpace(d.proxyHost); !h.empty()) c.proxyHost = h;
  if (validPort(d.panelPort)) c.panelPort = d.panelPort;
  c.connectHost = text::trimSpace(d.connectHost);
  c.tlsCertFile = text::trimSpace(d.tlsCertFile);
  c.tlsKeyFile = text::trimSpace(d.tlsKeyFile);
  c.nativeInbound = d.nativeInbound;
  return c;
}

Result<GatewayConfig> checkGatewayFields(const GatewayConfig& in, const GatewayConfig& defaults,
                                         const std::string& unspecifiedConnectHost) {
  GatewayConfig c;
  c.panelHost = text::trimSpace(in.panelHost);
  c.proxyHost = text::trimSpace(in.proxyHost);
  c.connectHost = text::trimSpace(in.connectHost);
  c.tlsCertFile = text::trimSpace(in.tlsCertFile);
  c.tlsKeyFile = text::trimSpace(in.tlsKeyFile);
  c.panelPort = in.panelPort;
  c.nativeInbound = in.nativeInbound;
  if (c.panelHost.empty()) c.panelHost = defaults.panelHost;
  if (c.proxyHost.empty()) c.proxyHost = defaults.proxyHost;

  if (auto r = checkHost(c.panelHost, "host panel không hợp lệ: "); !r) return fail(r.error());
  if (auto r = checkHost(c.proxyHost, "proxy host không hợp lệ: "); !r) return fail(r.error());
  if (!c.connectHost.empty()) {
    if (auto r = checkHost(c.connectHost, "địa chỉ quảng bá không hợp lệ: "); !r) {
      return fail(r.error());
    }
    if (isUnspecifiedHost(c.connectHost)) return fail(unspecifiedConnectHost);
  }
  auto cidr = validateCIDRList(in.panelAllowCIDR);
  if (!cidr) return fail("danh sách IP được phép vào panel không hợp lệ: " + cidr.error());
  c.panelAllowCIDR = *cidr;
  if (!validPort(c.panelPort)) return fail("cổng panel phải trong khoảng 1–65535");
  if (c.tlsCertFile.empty() != c.tlsKeyFile.empty()) {
    return fail("cần cung cấp CẢ chứng chỉ và khóa TLS, hoặc để trống cả hai");
  }
  return c;
}

Result<GatewayConfig> normalizeGatewayConfig(const GatewayConfig& in) {
  auto c = checkGatewayFields(in, defaultGatewayConfig(),
                              "địa chỉ quảng bá không được là 0.0.0.0/:: — hãy nhập IP máy chủ, "
                              "IP LAN hoặc 127.0.0.1");
  if (!c) return c;
  c->lanPublic = in.lanPublic && !isLoopbackHost(c->panelHost) && !isLoopbackHost(c->proxyHost);
  return c;
}

Result<> saveGatewayConfig(const std::string& path, const GatewayConfig& cfg) {
  if (auto r = statefile::save(path, dumpPretty(Json(cfg))); !r) {
    return fail("Không lưu được cấu hình: " + r.error());
  }
  return {};
}

std::string savedMessage(const GatewayConfig& cfg) {
  std::string msg = "Đã lưu cấu hình. Khởi động lại dịch vụ để áp dụng.";
  if (!isLoopbackHost(cfg.panelHost) && cfg.tlsCertFile.empty()) {
    msg +=
        " Lưu ý: panel bind ngoài loopback với chứng chỉ tự ký sẽ bị trình duyệt chặn — hãy dùng "
        "chứng chỉ riêng hoặc giữ 127.0.0.1.";
  }
  return msg;
}

std::string panelProbeBase(const GatewayConfig& cfg) {
  std::string host = cfg.panelHost;
  if (host.empty() || isUnspecifiedHost(host)) host = "127.0.0.1";
  return "https://" + joinHostPort(host, cfg.panelPort);
}

std::vector<std::string> gatewayArgs(const GatewayConfig& cfg, const std::string& enginePath,
                                     const std::string& dataDir) {
  std::vector<std::string> args = {
      "-data",       dataDir,       "-panel",  joinHostPort(cfg.panelHost, cfg.panelPort),
      "-proxy-host", cfg.proxyHost, "-mihomo", layout::mihomoPathFor(enginePath)};
  if (!cfg.connectHost.empty()) args.insert(args.end(), {"-connect-host", cfg.connectHost});
  if (!cfg.panelAllowCIDR.empty()) {
    args.insert(args.end(), {"-panel-allow-cidr", cfg.panelAllowCIDR});
  }
  if (cfg.nativeInbound) args.emplace_back("-native-inbound");
  if (!cfg.tlsCertFile.empty() && !cfg.tlsKeyFile.empty()) {
    args.insert(args.end(), {"-tls-cert", cfg.tlsCertFile, "-tls-key", cfg.tlsKeyFile});
  }
  return args;
}

}  // namespace kestrava::local
