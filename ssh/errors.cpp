/*
 * Builds dial addresses, sorts password prompts by their wording and turns dial failures into text
 * for the user.
 */
#include "ssh/errors.h"

#include <algorithm>

namespace kestrava::ssh {

namespace {
constexpr const char* kWrongLogin = "sai tài khoản hoặc mật khẩu SSH.";
constexpr const char* kTimedOut = "hết thời gian chờ — kiểm tra IP, cổng và tường lửa.";
constexpr const char* kRefused = "máy chủ từ chối kết nối — SSH có đang chạy ở cổng này không?";
}  // namespace

// A colon marks an IPv6 address, which needs brackets to set it apart from the port: "::1" and 22
// give "[::1]:22".
std::string dialAddress(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

PromptKind classifySSHPrompt(const std::string& prompt) {
  std::string p = prompt;
  std::transform(p.begin(), p.end(), p.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](const char* s) { return p.find(s) != std::string::npos; };
  // Checked before the current-password words, so a prompt that mentions both counts as promptNew.
  if (has("new password") || has("new unix password") || has("retype") || has("again")) {
    return promptNew;
  }
  if (has("current") || has("old password") || has("existing password")) return promptCurrent;
  return promptOther;
}

std::string sshErr(const DialError& error) {
  switch (error.kind) {
    case DialFailure::Authentication:
      return kWrongLogin;
    case DialFailure::Timeout:
      return kTimedOut;
    case DialFailure::Refused:
      return kRefused;
    // Other failures and a rejected host key keep their own text, which carries the specific
    // reason.
    default:
      return error.text;
  }
}

SSHResult connectFailed(DialFailure failure, const std::string& why) {
  // Only a rejected host key gets a kind that callers can tell apart; other failures carry an
  // empty one.
  return failKind(failure == DialFailure::HostKeyRejected ? kind::kHostKeyChanged : "",
                  "Kết nối SSH thất bại: " + why);
}

}  // namespace kestrava::ssh
