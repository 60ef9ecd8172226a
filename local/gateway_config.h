#pragma once
// The local gateway's configuration record, its file and the rules that normalise it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_fields.h"
#include "platform/result.h"

namespace kestrava::local {

struct GatewayConfig {
  std::string panelHost;
  int panelPort = 0;
  std::string proxyHost;
  std::string connectHost;
  std::string panelAllowCIDR;
  bool nativeInbound = false;
  std::string tlsCertFile;
  std::string tlsKeyFile;
  bool lanPublic = false;

  bool operator==(const GatewayConfig&) const = default;
};

GatewayConfig defaultGatewayConfig();

// All nine keys in their fixed order.
inline constexpr auto jsonFields(const GatewayConfig*) {
  using R = GatewayConfig;
  return json::fields(
      json::field("panelHost", &R::panelHost), json::field("panelPort", &R::panelPort),
      json::field("proxyHost", &R::proxyHost), json::field("connectHost", &R::connectHost),
      json::field("panelAllowCIDR", &R::panelAllowCIDR),
      json::field("nativeInbound", &R::nativeInbound), json::field("tlsCertFile", &R::tlsCertFile),
      json::field("tlsKeyFile", &R::tlsKeyFile), json::field("lanPublic", &R::lanPublic));
}
// Decodes an object the forgiving way of the page and the file: keys match without regard to
// case, unknown keys are ignored, missing keys keep their zero value, null is ignored; a value
// of the wrong type fails the whole record.
Result<GatewayConfig> decodeGatewayConfig(const Json& j);

// Reads gateway.json with the load-time repairs; never fails.
GatewayConfig loadGatewayConfig(const std::string& path);
// The file's text as loadGatewayConfig reads it.
GatewayConfig parseGatewayConfig(std::string_view text);
Result<GatewayConfig> normalizeGatewayConfig(const GatewayConfig& in);

// The steps the engine's configuration takes wherever the engine runs, on this PC or on the
// server; each place starts from its own defaults and adds its own rules.
//
// The load-time repair: hosts trimmed (an empty one keeps the default), the port taken only when
// valid, the other texts trimmed, nativeInbound copied. The allow-list and lanPublic stay as in
// `defaults`.
GatewayConfig repairGatewayFields(const GatewayConfig& decoded, GatewayConfig defaults);
// The checks of a configuration to save: texts trimmed, an empty host set to its default, the
// hosts, the advertised address, the allow-list, the port and the TLS pair checked, failing with
// the user's text; `unspecifiedConnectHost` is the one for an advertised 0.0.0.0 or ::, which
// tells what to type instead. lanPublic is left false.
Result<GatewayConfig> checkGatewayFields(const GatewayConfig& in, const GatewayConfig& defaults,
                                         const std::string& unspecifiedConnectHost);
// Writes the record as the file's bytes (atomically, 0600), creating its folder (0755).
// Errors carry the user-facing message.
Result<> saveGatewayConfig(const std::string& path, const GatewayConfig& cfg);
// The message of a successful save.
std::string savedMessage(const GatewayConfig& cfg);

std::string panelProbeBase(const GatewayConfig& cfg);
std::vector<std::string> gatewayArgs(const GatewayConfig& cfg, const std::string& enginePath,
                                     const std::string& dataDir);

}  // namespace kestrava::local
