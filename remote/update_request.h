#pragma once
// Asking the server's own updater for a new engine: the manager only writes a small request file
// into the engine's data folder; the updater notices it and does the work.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.h"
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

// Digits 0-9 then a-z.
std::string base36(uint64_t value);
// RFC 3339 in UTC with whole seconds and Z, e.g. 2025-03-01T08:05:09Z.
std::string rfc3339UTC(std::chrono::system_clock::time_point t);
// Drops one leading lower-case "v".
std::string withoutLeadingV(const std::string& version);

// The request file's bytes: compact JSON with targetVersion, currentVersion, requestedAt and
// nonce in that order. Versions are taken as given here.
std::string updateRequestJSON(const std::string& targetVersion, const std::string& currentVersion,
                              std::chrono::system_clock::time_point requestedAt,
                              uint64_t nonceNanos);

// The published version of the release manifest, or the reason it could not be read.
using LatestVersion = std::function<Result<std::string>()>;

// Bound method RemoteUpdate: an empty or blank `version` asks for the published one.
ssh::SSHResult remoteUpdate(ssh::sshSession& s, const std::string& version,
                            const LatestVersion& latest);

}  // namespace kestrava::remote
