#pragma once
// Shared vocabulary of the SSH session: the dial address form, login prompt classes, the three
// password-change errors (compared by their exact text) and the user-facing wording of failures.
#include <string>

#include "ssh/client.h"
#include "ssh/records.h"

namespace kestrava::ssh {

inline const std::string errPasswordChangeRequired =
    "ssh: server requires a first-login password change";
inline const std::string errNewPasswordRejected = "ssh: server rejected the new password";
inline const std::string errPasswordDialogTimeout =
    "ssh: timed out waiting for the password-change dialog";

// "host:port", with an IPv6 literal (any host holding a colon) in brackets. The same text is
// dialled and keys the trust store.
std::string dialAddress(const std::string& host, int port);

enum PromptKind : int { promptOther = 0, promptCurrent = 1, promptNew = 2 };
PromptKind classifySSHPrompt(const std::string& prompt);

// The Vietnamese wording of a connection failure; other failures keep their own text.
std::string sshErr(const DialError& error);
// The same for a failure known only by its text (what the password-change dialog reports).
std::string sshErr(const std::string& error);

// A connect that failed, worded by `why`; a server key other than the trusted one is told as
// kind::kHostKeyChanged.
SSHResult connectFailed(DialFailure failure, const std::string& why);
// The account must change its password before it may log in (the page then asks for one).
inline SSHResult needsPasswordChange() {
  return failKind(kind::kNeedsPasswordChange, "NEEDS_PASSWORD_CHANGE");
}

}  // namespace kestrava::ssh
