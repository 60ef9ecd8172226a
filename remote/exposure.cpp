/*
 * Opens the panel and the proxy to the Internet, or takes them back to loopback, by rewriting the
 * server's configuration and, when publishing, opening its firewall. The changing operations
 * follow one order: start a ServerChange, refuse without a connection or privileges, read the
 * present configuration, alter a copy and write it; firewall work comes after a successful write.
 * A failed read ends the operation, so settings that could not be read are not overwritten. The
 * session remembers the proxy's loopback host while the proxy is public, so that it can return
 * later.
 */
#include "remote/exposure.h"

#include <mutex>
#include <utility>

#include "local/addresses.h"
#include "platform/text.h"
#include "remote/firewall.h"
#include "remote/public_ip.h"
#include "remote/server_config.h"
#include "ssh/runner.h"

namespace kestrava::remote {

namespace {

const char* const kAnyHost = "0.0.0.0";
const char* const kLoopbackHost = "127.0.0.1";

std::string proxyRangeText() {
  return std::to_string(kProxyPortRange.low) + "–" + std::to_string(kProxyPortRange.high);
}

// The combinations are tested from both public down to none. remoteSetExposure fills url only when
// the panel is public, so the proxy-only text uses ip alone.
std::string exposureMessage(bool panelPublic, bool proxyPublic, const std::string& ip,
                            const std::string& url, const std::string& firewallMessage) {
  if (panelPublic && proxyPublic) {
    return "Đã public bảng điều khiển + proxy ra Internet tại " + ip + " (panel: " + url +
           "). CẢNH BÁO: panel mở công khai — bất kỳ ai biết địa chỉ đều thấy trang đăng nhập, "
           "hãy đặt mật khẩu admin thật mạnh. Chứng chỉ tự ký nên trình duyệt sẽ cảnh báo lần "
           "đầu. " +
           firewallMessage;
  }
  if (panelPublic) {
    return "Đã public bảng điều khiển ra Internet tại " + url +
           ". Proxy vẫn ở loopback (chỉ vào qua SSH tunnel). CẢNH BÁO: panel mở công khai — hãy "
           "đặt mật khẩu admin thật mạnh. Chứng chỉ tự ký nên trình duyệt sẽ cảnh báo lần đầu. " +
           firewallMessage;
  }
  if (proxyPublic) {
    return "Đã public dải cổng proxy " + proxyRangeText() + " ra Internet (quảng bá " + ip +
           "). Bảng điều khiển vẫn ở loopback (chỉ vào qua SSH tunnel). " + firewallMessage;
  }
  return "Đã tắt public — bảng điều khiển về loopback (chỉ vào qua SSH tunnel) và proxy không còn "
         "phơi ra Internet. Nếu trước đó đã mở cổng trên tường lửa, bạn có thể đóng lại thủ công. ";
}

// The allow list a publish request asks for, or the user's message why it cannot be used.
Result<std::string> requestedAllowList(const PublishRequest& req) {
  // An empty list stands for no restriction, so public mode ignores what the request carries in
  // allowCIDR.
  if (req.mode == "public") return std::string();
  if (req.mode != "restricted") return fail("Chế độ không hợp lệ (public hoặc restricted).");
  auto list = local::validateCIDRList(req.allowCIDR);
  if (!list) return fail("Danh sách IP không hợp lệ: " + list.error());
  // An empty list would be written just as public mode writes it and open the panel to everyone,
  // so restricted mode refuses it.
  if (list->empty()) {
    return fail(
        "Chế độ giới hạn cần ít nhất một IP/CIDR. Dùng \"Thêm IP của tôi\" để lấy IP hiện tại.");
  }
  return *list;
}

PublicPanelResult failedExposure(std::string message) {
  PublicPanelResult r;
  r.message = std::move(message);
  return r;
}

}  // namespace

void snapshotPrePublicProxyHost(ssh::sshSession& s, const std::string& host) {
  MutexLock lock(s.mu);
  s.prePublicProxyHost = host;
}

std::string takePrePublicProxyHost(ssh::sshSession& s) {
  MutexLock lock(s.mu);
  // Reads and clears under one lock, so two callers cannot both get the same host; whoever takes
  // it must store it back if it is still needed.
  return std::exchange(s.prePublicProxyHost, std::string());
}

// Works on its own copy of the configuration. An allow list already set survives while the panel
// is public and is dropped when it goes private. connectHost is the public address if either side
// is exposed, so a private panel with a public proxy still advertises it; with both private it is
// empty.
local::GatewayConfig exposedConfig(local::GatewayConfig cfg, bool panelPublic, bool proxyPublic,
                                   const std::string& publicIP,
                                   const std::string& restoredProxyHost) {
  if (panelPublic) {
    cfg.panelHost = kAnyHost;
  } else {
    cfg.panelHost = kLoopbackHost;
    cfg.panelAllowCIDR.clear();
  }
  if (proxyPublic) {
    cfg.proxyHost = kAnyHost;
  } else {
    cfg.proxyHost = restoredProxyHost.empty() ? kLoopbackHost : restoredProxyHost;
  }
  cfg.connectHost = panelPublic || proxyPublic ? publicIP : "";
  return cfg;
}

std::string publicPanelURL(const std::string& host, int port) {
  return "https://" + local::joinHostPort(host, port);
}

ssh::SSHResult remoteOpenPanelPublic(ssh::sshSession& s, const std::string& distributionHost,
                                     const OpenURL& openURL) {
  auto ctx = ssh::privCtx(s);
  if (!ctx.client) return ssh::notConnectedResult("Không đọc được cấu hình VPS: ");
  auto read = readConfigForChange(ctx);
  if (!read) return ssh::failResult("Không đọc được cấu hình VPS: " + read.error());
  auto host = text::trimSpace(read->connectHost);
  if (host.empty() || local::isUnspecifiedHost(host)) {
    auto ip = remotePublicIP(ctx, distributionHost);
    if (ip.ip.empty()) {
      return ssh::failResult("Không xác định được IP công khai của VPS: " + ip.error);
    }
    host = ip.ip;
  }
  auto url = publicPanelURL(host, read->panelPort);
  openURL(url);
  return ssh::okResult("Đã mở panel công khai: " + url +
                       " — chấp nhận cảnh báo chứng chỉ tự ký khi trình duyệt hỏi.");
}

namespace {

const char* const kCannotRead = "Không đọc được cấu hình hiện tại: ";

// Nothing is written when the configuration could not be read: the message says so.
std::string unreadConfigMessage(const std::string& why) {
  return "Không đọc được cấu hình hiện tại trên VPS (" + why +
         "). Chưa thay đổi gì — hãy kiểm tra tệp " + std::string(kConfigCopyPath) +
         " hoặc lưu lại cấu hình ở thẻ Cấu hình.";
}

}  // namespace

ssh::SSHResult remotePublishPanel(ssh::sshSession& s, const PublishRequest& req,
                                  const std::string& distributionHost) {
  // A request that cannot be honoured fails before anything is asked of the server.
  auto allow = requestedAllowList(req);
  if (!allow) return ssh::failResult(allow.error());
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (!ctx.client) return ssh::notConnectedResult(kCannotRead);
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  auto read = readConfigForChange(ctx);
  if (!read) return ssh::failResult(unreadConfigMessage(read.error()));
  auto cfg = *read;
  cfg.panelHost = kAnyHost;
  cfg.panelAllowCIDR = *allow;
  auto ip = remotePublicIP(ctx, distributionHost);
  // A failed lookup does not stop publishing here: the earlier connectHost stays and the message
  // leaves out the address.
  if (!ip.ip.empty()) cfg.connectHost = ip.ip;

  auto written = writeConfig(s, ctx, cfg);
  if (!written.ok) return written;
  // Ports open after the write, so a failed write leaves the firewall as it was.
  auto fw = openFirewallPorts(ctx, {cfg.panelPort});

  std::string message = "Đã công khai panel trên cổng " + std::to_string(cfg.panelPort) + ".";
  if (!ip.ip.empty()) message += " Truy cập: " + publicPanelURL(ip.ip, cfg.panelPort);
  message += req.mode == "restricted"
                 ? " — chỉ các IP trong danh sách mới vào được."
                 : " — CẢNH BÁO: panel mở cho toàn bộ internet, bất kỳ ai biết địa chỉ đều có "
                   "thể thử đăng nhập. Hãy đặt mật khẩu admin thật mạnh và cân nhắc chế độ giới "
                   "hạn IP.";
  message += " Chứng chỉ tự ký nên trình duyệt sẽ cảnh báo lần đầu. ";
  if (!fw.ok) {
    // The panel listens publicly now, but the host firewall may still keep everyone out.
    return ssh::failResult(message + "Tuy nhiên bước mở tường lửa trên VPS thất bại: " + fw.message,
                           fw.output);
  }
  return ssh::okResult(message + fw.message, fw.output);
}

ssh::SSHResult remoteUnpublishPanel(ssh::sshSession& s) {
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (!ctx.client) return ssh::notConnectedResult(kCannotRead);
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  auto read = readConfigForChange(ctx);
  if (!read) return ssh::failResult(unreadConfigMessage(read.error()));
  auto cfg = *read;
  // proxyHost is left as read, so where the proxy listens does not change. The firewall is not
  // touched either, which is why the message tells the user to close the port.
  cfg.panelHost = kLoopbackHost;
  cfg.connectHost.clear();
  cfg.panelAllowCIDR.clear();
  auto written = writeConfig(s, ctx, cfg);
  if (!written.ok) return written;
  return ssh::okResult(
      "Đã thu hồi panel về loopback — chỉ truy cập được qua SSH tunnel của Manager. Nếu trước đó "
      "đã mở cổng panel trên tường lửa, bạn nên đóng lại.");
}

PublicPanelResult remoteSetExposure(ssh::sshSession& s, bool panelPublic, bool proxyPublic,
                                    const std::string& distributionHost) {
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (!ctx.client) return failedExposure(ssh::notConnectedResult(kCannotRead).message);
  if (ctx.mode == ssh::privNone) return failedExposure(ssh::noPrivMessage);
  auto read = readConfigForChange(ctx);
  if (!read) return failedExposure(unreadConfigMessage(read.error()));
  std::string ip;
  if (panelPublic || proxyPublic) {
    auto lookup = remotePublicIP(ctx, distributionHost);
    // Unlike remotePublishPanel, this cannot go on without the address, since exposedConfig makes
    // it the connectHost. The return comes before the remembered proxy host is taken, so that
    // value is kept.
    if (lookup.ip.empty()) {
      return failedExposure("Không lấy được IP công khai của VPS (" + lookup.error +
                            "). Chưa thay đổi phơi bày.");
    }
    ip = lookup.ip;
  }
  // The loopback host kept from before the proxy went public goes back only once the private
  // configuration is written; a failed write keeps it for the next try.
  std::string remembered = takePrePublicProxyHost(s);
  if (proxyPublic && local::isLoopbackHost(read->proxyHost)) remembered = read->proxyHost;
  auto cfg = exposedConfig(*read, panelPublic, proxyPublic, ip, proxyPublic ? "" : remembered);

  auto written = writeConfig(s, ctx, cfg);
  // The host is put back after a failed write or while the proxy is public. After a successful
  // private write it stays cleared, as the configuration itself holds the host again.
  if (!written.ok || proxyPublic) snapshotPrePublicProxyHost(s, remembered);
  if (!written.ok) return failedExposure(written.message);
  auto fw = openFirewallForExposure(ctx, cfg.panelPort, panelPublic, proxyPublic);

  PublicPanelResult r;
  r.enabled = panelPublic || proxyPublic;
  // With both sides private no port needs opening, so the firewall result does not decide success.
  // With one public, a firewall failure gives ok = false although the new configuration is already
  // written.
  r.ok = r.enabled ? fw.ok : true;
  r.publicIP = ip;
  r.panelPort = cfg.panelPort;
  if (panelPublic) r.url = publicPanelURL(ip, cfg.panelPort);
  r.message = exposureMessage(panelPublic, proxyPublic, ip, r.url, fw.message);
  return r;
}

}  // namespace kestrava::remote
