// Bound methods of LAN sharing.
#include "app/app.h"
#include "local/lan.h"

namespace kestrava::app {

local::LANShareResult App::SetLANShare(bool on) {
  MutexLock write(gwWriteMu);
  GatewayConfig current = GetGatewayConfig();
  std::string ip;
  if (on) {
    // Interfaces are enumerated under the write lock only, never under cfgMu.
    ip = local::lanBindIP();
    if (ip.empty()) return {false, local::kMsgNoLANAddress, "", current};
  }
  ActionResult saved = setGatewayConfigLocked(local::lanShareConfig(current, on, ip));
  GatewayConfig after = GetGatewayConfig();
  if (!saved.ok) return {false, saved.message, "", after};
  return {true, local::lanShareMessage(on, ip, saved.message), on ? ip : "", after};
}

std::string App::GetAdvertisedHost() {
  return local::advertisedHost(gatewayConfigCopy(), local::lanAddresses());
}

}  // namespace kestrava::app
