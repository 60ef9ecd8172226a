#pragma once
// The gateway's configuration on the server. It lives there in two forms written together: the
// engine's command line as a systemd drop-in of the kestrava unit (what the engine runs with)
// and a JSON copy in the data folder (what the manager reads back). Reading and writing also
// record the panel port in the session, where the status probe and the panel tunnel find it.
//
// Other server operations that change the configuration (publishing the panel, for one) read,
// change and write it through readConfigForChange and writeConfig, with one connection context
// and the connection's change lock held for the whole operation (ssh::ServerChange).
#include <string>

#include "local/gateway_config.h"
#include "platform/result.h"
#include "remote/layout.h"
#include "remote/records.h"
#include "ssh/records.h"
#include "ssh/runner.h"
#include "ssh/session.h"

namespace kestrava::remote {

using local::GatewayConfig;

inline constexpr const char* kOverridePath = "/etc/systemd/system/kestrava.service.d/override.conf";

// The server's defaults: panel on 127.0.0.1:8443, proxy on every address.
GatewayConfig remoteDefaultGatewayConfig();

// The server's validation rules; the error is the message for the user.
Result<GatewayConfig> normalizeRemoteGatewayConfig(const GatewayConfig& in);

// Under /root or /home, which the service cannot read (it runs with ProtectHome).
bool isProtectedHomePath(const std::string& path);

// The drop-in's text for a normalised record. Values are escaped for systemd's command-line
// parsing, so that the engine receives exactly the validated text.
std::string remoteOverrideUnit(const GatewayConfig& cfg);

// The last non-blank line of a command's output, trimmed.
std::string lastLine(const std::string& output);

// The record that a JSON copy (a command's trimmed output) stands for: the defaults, with the
// copy's valid values taken over when the whole copy decodes.
GatewayConfig configFromCopy(const std::string& copy);
// The same for an existing copy, strictly: one that does not decode as a whole (damaged, cut
// short, empty) is an error instead of the defaults.
Result<GatewayConfig> decodeConfigCopy(const std::string& copy);

// The command that reads the copy, and the configuration its output stands for: the defaults
// when the server has no copy yet, an error when the copy could not be read or does not decode.
std::string readCopyCommand();
Result<GatewayConfig> configFromReadOutput(const std::string& output, bool commandOk);

// The configuration for an operation that changes it (read, change, write). It fails where
// remoteGetConfig would show the defaults over a copy it could not use: writing those defaults
// back would replace the server's real settings (TLS paths, port, allow list).
Result<GatewayConfig> readConfigForChange(const ssh::PrivCtx& ctx);
// Writes the drop-in and the copy with the operation's context and restarts the service; the
// panel port is recorded for that connection.
ssh::SSHResult writeConfig(ssh::sshSession& s, const ssh::PrivCtx& ctx, const GatewayConfig& cfg);

// The message of a successful save, with its notes about a panel off loopback.
std::string savedConfigMessage(const GatewayConfig& cfg);

// Bound methods RemoteGetConfig and RemoteSetConfig.
RemoteConfigResult remoteGetConfig(ssh::sshSession& s);
ssh::SSHResult remoteSetConfig(ssh::sshSession& s, const GatewayConfig& cfg);

}  // namespace kestrava::remote
