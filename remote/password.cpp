#include "remote/password.h"

#include "platform/text.h"
#include "remote/layout.h"
#include "remote/whitelist.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

constexpr const char* kMarker = "NEW_ADMIN_PASSWORD=";
constexpr const char* kOldEngine = "flag provided but not defined";
constexpr const char* kNotStarted = "KESTRAVA-NOT-STARTED";
const std::string kReadPasswordCommand =
    "cat " + std::string(kInitialPasswordFile) + " 2>/dev/null";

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

std::string resetPasswordCommand() {
  // The engine runs as the service account, as the service does: files it creates in its 0700
  // data folder must stay that account's. The service is started again whatever the reset did.
  return std::string("systemctl stop kestrava; ") +
         serviceCmd(std::string(kEngineWithData) + " -reset-password 2>&1") +
         "; systemctl start kestrava 2>&1 && sleep 1 && [ \"$(systemctl is-active kestrava "
         "2>/dev/null)\" = active ] || echo " +
         kNotStarted;
}

RemotePassword remoteResetPassword(ssh::sshSession& s) {
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (ctx.mode == ssh::privNone) return unavailable(ssh::noPrivMessage);
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, resetPasswordCommand());
  auto outcome = resetOutcome(r.output);
  if (!outcome) {
    auto pw = readPasswordFile(ctx);
    outcome = pw.empty() ? unavailable(
                               "Đã đặt lại nhưng không đọc được mật khẩu mới — thử 'Lấy "
                               "mật khẩu'.")
                         : available(pw, "Đã đặt lại mật khẩu.");
  }
  if (r.output.find(kNotStarted) != std::string::npos) {
    // The password may well be new; the service being down is what the user must learn.
    outcome->available = false;
    outcome->message +=
        " Nhưng dịch vụ kestrava KHÔNG khởi động lại được — hãy bấm Khởi động "
        "hoặc xem log dịch vụ.";
  }
  return *outcome;
}

}  // namespace kestrava::remote
