#include "remote/whitelist.h"

#include "local/addresses.h"
#include "platform/text.h"
#include "remote/layout.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

using ssh::shSingleQuote;

constexpr const char* kOldEngine = "flag provided but not defined";

bool contains(const std::string& s, const char* what) {
  return s.find(what) != std::string::npos;
}

WhitelistResult failed(std::string message) {
  return {false, std::move(message), {}};
}

}  // namespace

std::string serviceCmd(const std::string& command) {
  return "if command -v runuser >/dev/null 2>&1; then runuser -u kestrava -- /bin/sh -c " +
         shSingleQuote(command) + "; else su -s /bin/sh kestrava -c " + shSingleQuote(command) +
         "; fi";
}

std::vector<WhitelistEntry> parseWhitelist(const std::string& output) {
  std::vector<WhitelistEntry> entries;
  for (auto line : text::split(output, '\n')) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("WHITELIST\t", 0) != 0) continue;
    // At most four fields: the note keeps any tabs of its own.
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < 3) {
      auto tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    fields.push_back(line.substr(start));
    if (fields.size() < 3) continue;
    entries.push_back({fields[1], fields[2], fields.size() > 3 ? fields[3] : ""});
  }
  return entries;
}

namespace {

// The listing on the operation's own client, so that a change and the listing after it never
// meet two connections.
WhitelistResult listWith(const ssh::PrivCtx& ctx) {
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password,
                        serviceCmd(std::string(kEngineWithData) + " -whitelist-list"));
  if (contains(r.output, kOldEngine)) {
    return failed(
        "Binary trên VPS chưa hỗ trợ quản lý whitelist. Hãy Cập nhật lên bản mới rồi thử lại.");
  }
  if (!r.ok() && text::trimSpace(r.output).empty()) {
    return failed("Không đọc được whitelist: " + r.error);
  }
  return {true, "", parseWhitelist(r.output)};
}

}  // namespace

WhitelistResult remoteWhitelistList(ssh::sshSession& s) {
  auto ctx = ssh::privCtx(s);
  if (ctx.mode == ssh::privNone) return failed(ssh::noPrivMessage);
  return listWith(ctx);
}

WhitelistResult remoteWhitelistAdd(ssh::sshSession& s, const std::string& address,
                                   const std::string& note) {
  std::string addr = text::trimSpace(address);
  if (addr.empty()) return failed("Hãy nhập IP hoặc dải CIDR.");
  if (auto v = local::validateCIDRList(addr); !v)
    return failed("IP/CIDR không hợp lệ: " + v.error());
  // The engine adds one address per call; a list would reach it as one malformed address.
  if (addr.find(',') != std::string::npos) {
    return failed("IP/CIDR không hợp lệ: mỗi lần chỉ thêm một IP hoặc một dải CIDR");
  }
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (ctx.mode == ssh::privNone) return failed(ssh::noPrivMessage);

  std::string command = std::string(kEngineWithData) + " -whitelist-add " + shSingleQuote(addr);
  if (!text::trimSpace(note).empty()) command += " -note " + shSingleQuote(note);
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, serviceCmd(command));
  if (contains(r.output, kOldEngine)) {
    return failed("Binary trên VPS chưa hỗ trợ whitelist. Hãy Cập nhật lên bản mới.");
  }
  if (!r.ok() && !contains(r.output, "WHITELIST_ADDED=") && !contains(r.output, "WHITELIST_ID=")) {
    return failed("Thêm whitelist thất bại: " + text::tail(r.output, 300));
  }
  auto listed = listWith(ctx);
  listed.message = "Đã thêm " + addr + " vào whitelist — có hiệu lực ngay cho kết nối mới.";
  return listed;
}

WhitelistResult remoteWhitelistRemove(ssh::sshSession& s, const std::string& id) {
  std::string trimmed = text::trimSpace(id);
  if (trimmed.empty()) return failed("Thiếu mục cần xóa.");
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (ctx.mode == ssh::privNone) return failed(ssh::noPrivMessage);
  auto r = ssh::runPriv(
      ctx.client, ctx.mode, ctx.password,
      serviceCmd(std::string(kEngineWithData) + " -whitelist-remove " + shSingleQuote(trimmed)));
  if (!r.ok() && !contains(r.output, "WHITELIST_REMOVED=")) {
    return failed("Xóa whitelist thất bại: " + text::tail(r.output, 300));
  }
  auto listed = listWith(ctx);
  listed.message = "Đã xóa khỏi whitelist.";
  return listed;
}

WhitelistResult remoteWhitelistAddMyIP(ssh::sshSession& s,
                                       const std::function<local::PublicIPResult()>& myPublicIP) {
  auto ip = myPublicIP();
  if (ip.ip.empty()) return failed("Không lấy được IP công khai của bạn: " + ip.error);
  return remoteWhitelistAdd(s, ip.ip, "Máy quản trị (thêm từ Manager)");
}

}  // namespace kestrava::remote
