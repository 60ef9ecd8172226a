#pragma once
// The engine's own list of client addresses it lets in. The engine executable keeps the list
// through one-shot flags, run on the server as the gateway's service account.
#include <functional>
#include <string>
#include <vector>

#include "local/public_ip.h"
#include "remote/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

// A shell command that runs `command` under /bin/sh as the service account (runuser where the
// server has it, else su); to be run with root rights.
std::string serviceCmd(const std::string& command);

// The entries of the engine's list output (WHITELIST, tab, id, tab, address[, tab, note]).
std::vector<WhitelistEntry> parseWhitelist(const std::string& output);

// Bound methods RemoteWhitelistList, RemoteWhitelistAdd, RemoteWhitelistRemove.
WhitelistResult remoteWhitelistList(ssh::sshSession& s);
WhitelistResult remoteWhitelistAdd(ssh::sshSession& s, const std::string& address,
                                   const std::string& note);
WhitelistResult remoteWhitelistRemove(ssh::sshSession& s, const std::string& id);

// Bound method RemoteWhitelistAddMyIP; `myPublicIP` looks up this PC's public address.
WhitelistResult remoteWhitelistAddMyIP(ssh::sshSession& s,
                                       const std::function<local::PublicIPResult()>& myPublicIP);

}  // namespace kestrava::remote
