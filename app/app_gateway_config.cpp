// Bound methods and helpers around the local gateway configuration.
#include "app/app.h"
#include "platform/files.h"
#include "platform/layout.h"

namespace kestrava::app {

GatewayConfig App::GetGatewayConfig() {
  return gatewayConfigCopy();
}

ActionResult App::SetGatewayConfig(const GatewayConfig& cfg) {
  MutexLock write(gwWriteMu);
  return setGatewayConfigLocked(cfg);
}

ActionResult App::setGatewayConfigLocked(const GatewayConfig& cfg) {
  auto normalized = local::normalizeGatewayConfig(cfg);
  if (!normalized) return {false, normalized.error()};
  if (auto r = local::saveGatewayConfig(layout::gatewayConfigFile(), *normalized); !r) {
    return {false, r.error()};
  }
  {
    MutexLock lock(cfgMu);
    gw = *normalized;
  }
  return {true, local::savedMessage(*normalized)};
}

std::string App::panelProbeBase() {
  return local::panelProbeBase(gatewayConfigCopy());
}

std::vector<std::string> App::gatewayArgs(const std::string& enginePath) {
  return local::gatewayArgs(gatewayConfigCopy(), enginePath,
                            files::absolutePath(layout::dataDir()));
}

}  // namespace kestrava::app
