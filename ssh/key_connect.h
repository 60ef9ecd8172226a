#pragma once
// Logging in with an SSH key or the SSH agent: the same connect as with a password (trust on
// first use, the forced-change check, the session's connection, the saved login), with the key
// in place of the password.
#include <memory>
#include <string>

#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::ssh {

// The key a login uses: this PC's own key when `keyPath` names its file, the SSH agent when
// `keyPath` is empty, else the key file (decrypted with the passphrase when it needs one). The
// error is the message for the user.
tl::expected<KeyAuth, std::string> resolveKey(const std::string& keyPath,
                                              const std::string& passphrase);

// One key dial, the host key checked against the trust store.
DialResult sshDialKey(const std::string& host, int port, const std::string& user,
                      const KeyAuth& auth);

// Bound method SSHConnectKey.
SSHResult sshConnectKey(sshSession& s, const std::string& host, int port, const std::string& user,
                        const std::string& keyPath, const std::string& passphrase, bool remember);

// The message for a failed key dial: a refused key in the user's words, else as sshErr.
std::string keyDialFailure(const DialResult& d, const std::string& user, bool agent);

}  // namespace kestrava::ssh
