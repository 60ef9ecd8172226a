#pragma once
// The first-login password change for accounts that log in but are then forced into passwd:
// the dialog on a terminal of its own connection, and the bound method's checks before any
// network use. (Accounts whose server asks for the new password inside the login itself are
// answered by sshDial.)
#include <chrono>
#include <string>

#include "platform/result.h"
#include "ssh/pty_chat.h"
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::ssh {

// How long each step of the dialog waits for the server's next words.
struct DialogLimits {
  std::chrono::milliseconds firstPrompt{25000};
  std::chrono::milliseconds afterCurrent{25000};
  std::chrono::milliseconds afterNew{25000};
  std::chrono::milliseconds afterRetype{20000};
};

// Why the password change did not go through.
enum class PasswordChangeFailure {
  Rejected,  // the server refused the new password (or the current one)
  TimedOut,  // an expected prompt did not come
  Dial,      // the connection for the dialog could not be made
  Other,     // the terminal or the connection failed
};

struct PasswordChangeError {
  PasswordChangeFailure kind = PasswordChangeFailure::Other;
  std::string text;                       // what failed, in the failing layer's words
  DialFailure dial = DialFailure::Other;  // for kind Dial: why the dial failed
};

using PasswordChangeOutcome = tl::expected<void, PasswordChangeError>;

// Logs in with the current password over a new connection, opens the login shell on a terminal
// and answers passwd's prompts. Success means only that the server raised no objection: the
// login with the new password that follows decides.
PasswordChangeOutcome drivePtyPasswordChange(const std::string& host, int port,
                                             const std::string& user, const std::string& current,
                                             const std::string& newPassword);

// The prompts-and-answers part of that dialog on an open terminal.
PasswordChangeOutcome runPasswordDialog(ptyChat& chat, const std::string& current,
                                        const std::string& newPassword,
                                        const DialogLimits& limits = {});

// The Vietnamese wording of a failed change that is not a refusal.
std::string passwordChangeErr(const PasswordChangeError& error);

// SSHConnectChangePassword: refuses an unusable new password before any network use, then
// connects as sshConnectCore does with the new password.
SSHResult sshConnectChangePassword(sshSession& s, const std::string& host, int port,
                                   const std::string& user, const std::string& current,
                                   const std::string& newPassword, bool remember);

}  // namespace kestrava::ssh
