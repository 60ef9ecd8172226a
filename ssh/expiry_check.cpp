#include "ssh/expiry_check.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <thread>

#include "platform/text.h"
#include "ssh/pty_chat.h"
#include "ssh/runner.h"

namespace kestrava::ssh {

namespace {

bool containsAny(const std::string& s, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return s.find(p) != std::string::npos; });
}

constexpr auto kProbePoll = std::chrono::milliseconds(150);

}  // namespace

bool accountForcedChange(const std::shared_ptr<Client>& client, const std::string& user) {
  if (!client || text::trimSpace(user).empty()) return false;
  auto r = runOn(
      client, "echo __EXEC_OK__; LANG=C LC_ALL=C chage -l " + shSingleQuote(user) + " 2>/dev/null");
  std::string out = text::lowerAscii(r.output);
  if (r.ok() && r.output.find("__EXEC_OK__") != std::string::npos) {
    // The report's last-change line reads "password must be changed" for an expired account,
    // under a heading that also says "last password change": test the verdict first.
    if (out.find("must be changed") != std::string::npos) return true;
    if (containsAny(out, {"last password change", "password expires"})) return false;
  }
  // sshd refuses commands without a terminal for such an account and says why.
  if (containsAny(out, {"password has expired", "you must change", "you are required to change",
                        "authentication token"})) {
    return true;
  }
  return probeExpiryPTY(client);
}

bool probeExpiryPTY(const std::shared_ptr<Client>& client) {
  if (!client) return false;
  auto shell = PtyShell::open(*client);
  if (!shell) return false;
  auto deadline = std::chrono::steady_clock::now() + kExpiryProbeLimit;
  for (;;) {
    if (containsAny(
            text::lowerAscii((*shell)->chat().text()),
            {"password has expired", "you are required to change", "you must change your password",
             "current password", "(current)", "current unix password", "new password",
             "old password", "existing password", "authentication token", "password expired"})) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kProbePoll);
  }
}

}  // namespace kestrava::ssh
