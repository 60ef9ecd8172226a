#pragma once
// The one application object. Its public methods listed in bindings.cpp are the page's only way
// into the system; each runs on a thread of its own, so everything here is safe to call
// concurrently.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "app/records.h"
#include "app/settings.h"
#include "app/shell_context.h"
#include "local/engine_control.h"
#include "local/firewall.h"
#include "local/gateway_config.h"
#include "local/lan.h"
#include "platform/http_client.h"
#include "platform/result.h"

namespace kestrava::app {

using local::GatewayConfig;

class App {
 public:
  // Loads the settings and the gateway configuration; never fails.
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up hook of the shell: remembers its context before the page loads.
  void startup(ShellContext* ctx);

  // Directory layout and manager settings.
  ManagerConfig GetConfig();
  Result<> SetBinaryPath(const std::string& path);
  Result<std::string> PickBinary();
  ExposePrefs GetExposePrefs();
  Result<> SetExposePrefs(bool panelPublic, bool proxyPublic);

  // Gateway configuration.
  GatewayConfig GetGatewayConfig();
  ActionResult SetGatewayConfig(const GatewayConfig& cfg);

  // Local gateway engine.
  local::Status GetStatus();
  ActionResult Start();
  ActionResult Stop();
  ActionResult Restart();
  ActionResult Clean();
  local::PortCheck CheckPorts();
  void OpenPanel();
  local::PasswordInfo GetInitialPassword();

  // LAN sharing.
  std::vector<local::LocalAddress> GetLANAddresses();
  local::LANShareResult SetLANShare(bool on);
  std::string GetAdvertisedHost();

  // Windows firewall rules.
  local::FirewallStatus GetFirewallStatus();
  ActionResult OpenFirewall();

  // Internal operations used by several areas.
  std::string binaryPath();
  std::string panelProbeBase();
  std::string panelBrowserURL() { return panelProbeBase(); }
  std::vector<std::string> gatewayArgs(const std::string& enginePath);
  GatewayConfig gatewayConfigCopy();
  ManagerSettings settingsCopy();
  std::string distributionHost();
  // The caller holds gwWriteMu.
  ActionResult setGatewayConfigLocked(const GatewayConfig& cfg);

 private:
  // The install-on-demand step of Start: a result to hand back instead of starting (a failed or
  // busy install), or none when the engine is ready to launch.
  std::optional<ActionResult> ensureEngineInstalled();

  std::atomic<ShellContext*> ctx{nullptr};
  std::mutex cfgMu;      // guards settings and gw; held only while a record is copied
  std::mutex gwWriteMu;  // serialises whole rewrites of the gateway configuration
  ManagerSettings settings;
  GatewayConfig gw;
  // The local engine's own panel: self-signed certificate, never through a proxy. Status polls
  // reuse its connections instead of paying a TLS handshake each time.
  http::Client local{http::ClientOptions{
      .timeout = std::chrono::seconds(3), .verifyTLS = false, .proxyFromEnv = false}};
};

}  // namespace kestrava::app
