#include "remote/password.h"

#include "platform/text.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

constexpr const char* kMarker = "NEW_ADMIN_PASSWORD=";
constexpr const char* kOldEngine = "flag provided but not defined";
constexpr const char* kReadPasswordCommand =
    "cat /opt/kestrava/data/initial-admin-password.txt 2>/dev/null";

RemotePassword available(std::string password, std::string message) {
  return {true, "admin", std::move(password), std::move(message)};
}

RemotePassword unavailable(std::string message) {
  return {false, "", "", std::move(message)};
}

// The trimmed content of the password file; empty when it cannot be read or is empty.
std::string readPasswordFile(const ssh::PrivCtx& ctx) {
  auto r = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password, kReadPasswordCommand);
  if (!r.ok()) return "";
  return text::trimSpace(r.output);
}

}  // namespace

std::optional<RemotePassword> resetOutcome(const std::string& output) {
  if (output.find(kOldEngine) != std::string::npos) {
    return unavailable(
        "Binary kestrava trên VPS chưa hỗ trợ -reset-password. Hãy Cập nhật lên bản mới rồi thử "
        "lại.");
  }
  if (auto pw = ssh::parseKV(output, kMarker); !pw.empty()) {
    return available(pw, "Đã đặt lại mật khẩu.");
  }
  if (output.find(kMarker) == std::string::npos) {
    return unavailable("Đặt lại thất bại. Chi tiết: " + text::tail(output, 500));
  }
  return std::nullopt;
}

RemotePassword remoteGetPassword(ssh::sshSession& s) {
  auto ctx = ssh::privCtx(s);
  if (auto pw = readPasswordFile(ctx); !pw.empty()) return available(pw, "");
  return unavailable(
      "Chưa có mật khẩu — file chỉ xuất hiện sau khi dịch vụ chạy lần đầu. Hãy Cài đặt/Khởi động "
      "trước, hoặc dùng Đặt lại mật khẩu.");
}

RemotePassword remoteResetPassword(ssh::sshSession& s) {
  auto ctx = ssh::privCtx(s);
  if (ctx.mode == ssh::privNone) return unavailable(ssh::noPrivMessage);
  // The service is started again whatever the reset did; only the output is looked at.
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password,
                        "systemctl stop kestrava; /opt/kestrava/bin/kestrava -data "
                        "/opt/kestrava/data -reset-password 2>&1; systemctl start kestrava");
  if (auto outcome = resetOutcome(r.output)) return *outcome;
  if (auto pw = readPasswordFile(ctx); !pw.empty()) return available(pw, "Đã đặt lại mật khẩu.");
  return unavailable("Đã đặt lại nhưng không đọc được mật khẩu mới — thử 'Lấy mật khẩu'.");
}

}  // namespace kestrava::remote
