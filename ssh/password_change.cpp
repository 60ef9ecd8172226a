#include "ssh/password_change.h"

#include <vector>

#include "platform/text.h"
#include "ssh/errors.h"

namespace kestrava::ssh {

namespace {

constexpr size_t kMinNewPasswordChars = 8;

// What passwd and PAM modules say when they refuse; appended to every list below, so that a
// refusal ends the dialog wherever it comes.
const std::vector<std::string> kRefusals = {"bad password",
                                            "too short",
                                            "too simple",
                                            "too weak",
                                            "too similar",
                                            "dictionary",
                                            "password unchanged",
                                            "do not match",
                                            "passwords do not match",
                                            "mismatch",
                                            "token manipulation",
                                            "manipulation error",
                                            "authentication failure"};

std::vector<std::string> withRefusals(std::vector<std::string> phrases) {
  phrases.insert(phrases.end(), kRefusals.begin(), kRefusals.end());
  return phrases;
}

// The first prompt: passwd asks for the current password, unless it goes straight to the new one.
const std::vector<std::string> kFirst =
    withRefusals({"current password", "current unix password", "(current)", "old password",
                  "existing password", "new password", "new unix password"});
constexpr int kFirstNew = 5;
constexpr int kFirstRefused = 7;
const std::vector<std::string> kAfterCurrent = withRefusals({"new password", "new unix password"});
constexpr int kAfterCurrentRefused = 2;
const std::vector<std::string> kAfterNew =
    withRefusals({"retype", "re-enter", "reenter", "again", "verify", "successfully", "updated"});
constexpr int kAfterNewDone = 5;
constexpr int kAfterNewRefused = 7;
const std::vector<std::string> kAfterRetype =
    withRefusals({"successfully", "all authentication tokens updated", "updated"});
constexpr int kAfterRetypeRefused = 3;

PasswordChangeOutcome type(ptyChat& chat, const std::string& password) {
  if (auto sent = chat.send(password + "\n"); !sent) {
    return tl::unexpected(PasswordChangeError{PasswordChangeFailure::Other, sent.error()});
  }
  return {};
}

tl::unexpected<PasswordChangeError> rejected() {
  return tl::unexpected(PasswordChangeError{PasswordChangeFailure::Rejected,
                                            "ssh: server rejected the new password"});
}

tl::unexpected<PasswordChangeError> timedOut() {
  return tl::unexpected(PasswordChangeError{
      PasswordChangeFailure::TimedOut, "ssh: timed out waiting for the password-change dialog"});
}

size_t utf8Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

PasswordChangeOutcome runPasswordDialog(ptyChat& chat, const std::string& current,
                                        const std::string& newPassword,
                                        const DialogLimits& limits) {
  // How passwd ended when its words were not understood: by its exit status.
  auto byExit = [&chat]() -> PasswordChangeOutcome {
    auto status = chat.exitStatus();
    if (status && *status == 0) return {};
    return rejected();
  };
  size_t cursor = 0;
  // A prompt without known words comes in passwd's order: current, new, then the new again.
  int first = chat.waitFor(cursor, limits.firstPrompt, kFirst);
  if (first == ptyChat::kTimedOut) return timedOut();
  if (first == ptyChat::kEnded) return byExit();
  if (first >= kFirstRefused) return rejected();
  if (first < kFirstNew) {
    if (auto ok = type(chat, current); !ok) return ok;
    int next = chat.waitFor(cursor, limits.afterCurrent, kAfterCurrent);
    if (next == ptyChat::kTimedOut) return timedOut();
    if (next == ptyChat::kEnded) return byExit();
    if (next >= kAfterCurrentRefused) return rejected();
  }

  if (auto ok = type(chat, newPassword); !ok) return ok;
  int afterNew = chat.waitFor(cursor, limits.afterNew, kAfterNew);
  if (afterNew == ptyChat::kTimedOut) return timedOut();
  if (afterNew == ptyChat::kEnded) return byExit();
  if (afterNew >= kAfterNewRefused) return rejected();
  if (afterNew >= kAfterNewDone) return {};

  if (auto ok = type(chat, newPassword); !ok) return ok;
  int done = chat.waitFor(cursor, limits.afterRetype, kAfterRetype);
  // Silence after the retyped password is no refusal: the login with the new one decides.
  if (done == ptyChat::kTimedOut) return {};
  if (done == ptyChat::kEnded) return byExit();
  // Asked again after the retyped password: the new one was refused.
  if (done == ptyChat::kBarePrompt || done >= kAfterRetypeRefused) return rejected();
  return {};
}

PasswordChangeOutcome drivePtyPasswordChange(const std::string& host, int port,
                                             const std::string& user, const std::string& current,
                                             const std::string& newPassword) {
  DialOptions o = sessionDialOptions(host, port, user);
  o.password = true;
  o.keyboardInteractive = true;
  o.passwordFirst = true;
  o.passwordText = current;
  o.answer = [&current](const std::vector<KbdPrompt>& prompts) -> Result<std::vector<std::string>> {
    return std::vector<std::string>(prompts.size(), current);
  };
  auto client = Client::dial(o);
  if (!client) {
    return tl::unexpected(
        PasswordChangeError{PasswordChangeFailure::Dial, client.error().text, client.error().kind});
  }
  PasswordChangeOutcome outcome;
  {
    auto shell = PtyShell::open(**client);
    outcome =
        shell ? runPasswordDialog((*shell)->chat(), current, newPassword)
              : tl::unexpected(PasswordChangeError{PasswordChangeFailure::Other, shell.error()});
  }  // the terminal closes here, before its connection
  (*client)->close();
  return outcome;
}

std::string passwordChangeErr(const PasswordChangeError& error) {
  if (error.kind == PasswordChangeFailure::Dial) return sshErr(DialError{error.dial, error.text});
  return error.text;
}

SSHResult sshConnectChangePassword(sshSession& s, const std::string& host, int port,
                                   const std::string& user, const std::string& current,
                                   const std::string& newPasswordIn, bool remember) {
  std::string newPassword = text::trimSpace(newPasswordIn);
  if (newPassword.empty()) return failResult("Hãy nhập mật khẩu mới.");
  if (utf8Chars(newPassword) < kMinNewPasswordChars) {
    return failResult("Mật khẩu mới nên có tối thiểu 8 ký tự.");
  }
  if (newPassword == current) {
    return failResult("Mật khẩu mới phải khác mật khẩu hiện tại (VPS sẽ từ chối nếu trùng).");
  }
  return sshConnectCore(s, host, port, user, current, newPassword, remember);
}

}  // namespace kestrava::ssh
