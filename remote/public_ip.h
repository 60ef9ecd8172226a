#pragma once
// The server's public IPv4 address: the server itself asks the distribution service's IP echo,
// so the answer is the address that the Internet sees for the server.
#include <string>

#include "local/public_ip.h"
#include "ssh/runner.h"
#include "ssh/session.h"

namespace kestrava::remote {

// curl -4, then wget -4, then wget on any family, each limited to 8 s; the next is tried only
// when the one before fails.
std::string ipEchoCommand(const std::string& distributionHost);

// The last non-blank line of the echo's answer: an IPv4 address (dotted, or IPv4-mapped IPv6
// as received), or the user's message for anything else.
local::PublicIPResult readIPEchoAnswer(const std::string& output);

// Asks with the operation's context; no client: "Chưa kết nối SSH.".
local::PublicIPResult remotePublicIP(const ssh::PrivCtx& ctx, const std::string& distributionHost);
local::PublicIPResult remotePublicIP(ssh::sshSession& s, const std::string& distributionHost);

}  // namespace kestrava::remote
