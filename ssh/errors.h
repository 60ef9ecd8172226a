#pragma once
// Shared vocabulary of the SSH session: the dial address form, login prompt classes and the
// user-facing wording of failures.
#include <string>

#include "ssh/client.h"
#include "ssh/records.h"

namespace kestrava::ssh {

// The abort of a login whose server demands a new password that was not given; the dial tells
// it by DialResult::passwordChangeRequired.
inline const std::string errPasswordChangeRequired =
    "ssh: server requires a first-login password change";

// "host:port", with an IPv6 literal (any host holding a colon) in brackets. The same text is
// dialled and keys the trust store.
std::string dialAddress(const std::string& host, int port);

enum PromptKind : int { promptOther = 0, promptCurrent = 1, promptNew = 2 };
PromptKind classifySSHPrompt(const std::string& prompt);

// The Vietnamese wording of a connection failure; other failures keep their own text.
std::string sshErr(const DialError& error);

// A connect that failed, worded by `why`; a server key other than the trusted one is told as
// kind::kHostKeyChanged.
SSHResult connectFailed(DialFailure failure, const std::string& why);
// The account must change its password before it may log in (the page then asks for one).
inline SSHResult needsPasswordChange() {
  return failKind(kind::kNeedsPasswordChange, "NEEDS_PASSWORD_CHANGE");
}

}  // namespace kestrava::ssh
