#include "app/app.h"

#include "platform/layout.h"

namespace kestrava::app {

App::App() {
  settings = loadSettings(layout::settingsFile());
  gw = local::loadGatewayConfig(layout::gatewayConfigFile());
}

void App::startup(ShellContext* shellCtx) {
  ctx.store(shellCtx);
  MutexLock lock(ssh.mu);
  ssh.onLinkState = [this](const std::string& state, const std::string& message) {
    if (auto* c = ctx.load())
      c->emit(kLinkStateEvent, Json{{"state", state}, {"message", message}});
  };
}

GatewayConfig App::gatewayConfigCopy() {
  MutexLock lock(cfgMu);
  return gw;
}

ManagerSettings App::settingsCopy() {
  MutexLock lock(cfgMu);
  return settings;
}

std::string App::distributionHost() {
  std::string host = settingsCopy().distributionHost;
  return host.empty() ? kDefaultDistributionHost : host;
}

}  // namespace kestrava::app
