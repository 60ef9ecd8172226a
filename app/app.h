#pragma once
// The one application object. Its public methods and the module functions listed in
// bindings.cpp are the page's only way into the system; each call runs on a thread of its own,
// so everything here is safe to call concurrently.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "app/records.h"
#include "app/settings.h"
#include "app/shell_context.h"
#include "local/engine_control.h"
#include "local/firewall.h"
#include "local/gateway_config.h"
#include "local/lan.h"
#include "local/public_ip.h"
#include "platform/http_client.h"
#include "platform/mutex.h"
#include "platform/result.h"
#include "remote/exposure.h"
#include "remote/firewall.h"
#include "remote/log_follow.h"
#include "remote/reach.h"
#include "remote/records.h"
#include "resources/install.h"
#include "resources/update_check.h"
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::app {

using local::GatewayConfig;

// The SSH link changed by itself: {"state": "reconnecting" | "connected" | "lost", "message"}.
inline constexpr const char* kLinkStateEvent = "ssh:state";
// A server operation that waits tells why: {"message"}.
inline constexpr const char* kRemoteProgressEvent = "remote:progress";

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
  // The save and open dialogs of the server backup; an empty path when cancelled.
  Result<std::string> PickBackupSave();
  Result<std::string> PickBackupOpen();
  // The file dialog for an SSH private key; the chosen path, empty when cancelled.
  Result<std::string> PickSSHKey();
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

  // LAN sharing.
  local::LANShareResult SetLANShare(bool on);
  std::string GetAdvertisedHost();

  // Windows firewall rules.
  local::FirewallStatus GetFirewallStatus();
  ActionResult OpenFirewall();

  // Public IP lookup.
  local::PublicIPResult GetMyPublicIP();

  // Engine package, release manifest and version check.
  resources::UpdateInfo CheckUpdate();
  ActionResult EnsureResources();
  resources::ResourceState GetResourceState();

  // SSH session and the server, where more than the session is needed: the window to open a
  // URL in, the distribution service, the configuration's turn. The rest is bound straight to
  // its module's function, which takes the session (bindings.cpp).
  ssh::SSHResult RemoteOpenPanel();
  ssh::SSHResult RemoteInstall();
  ssh::SSHResult RemoteUpdate(const std::string& version);
  ssh::SSHResult RemoteRestore(const std::string& path);
  remote::WhitelistResult RemoteWhitelistAddMyIP();
  local::PublicIPResult RemotePublicIP();
  remote::ReachResult RemoteCheckReach(int port);
  ssh::SSHResult RemoteOpenPanelPublic();
  ssh::SSHResult RemotePublishPanel(const remote::PublishRequest& req);
  remote::PublicPanelResult RemoteSetExposure(bool panelPublic, bool proxyPublic);
  // The server's journal followed live; its lines reach the page as events
  // (remote/log_follow.h).
  ssh::SSHResult RemoteLogsFollow(const std::string& unit, int lines);
  ssh::SSHResult RemoteLogsStop();

  // The SSH session; remote operations reach the server through it (ssh/runner.h).
  ssh::sshSession ssh;

  // Internal operations used by several areas.
  std::string binaryPath();
  std::string panelProbeBase();
  std::string panelBrowserURL() { return panelProbeBase(); }
  std::vector<std::string> gatewayArgs(const std::string& enginePath);
  GatewayConfig gatewayConfigCopy() EXCLUDES(cfgMu);
  ManagerSettings settingsCopy() EXCLUDES(cfgMu);
  std::string distributionHost() EXCLUDES(cfgMu);
  // The engine at binaryPath and mihomo.exe beside it both exist.
  bool resourcesReady();
  ActionResult setGatewayConfigLocked(const GatewayConfig& cfg) REQUIRES(gwWriteMu);

 private:
  // The install-on-demand step of Start: a result to hand back instead of starting (a failed or
  // busy install), or none when the engine is ready to launch.
  std::optional<ActionResult> ensureEngineInstalled();
  ActionResult startLocked() REQUIRES(engineMu);
  // Applies a change to the settings and saves the result, one change at a time.
  Result<> changeSettings(const std::function<void(ManagerSettings&)>& change)
      EXCLUDES(settingsWriteMu, cfgMu);

  std::atomic<ShellContext*> ctx{nullptr};
  remote::LogFollower logFollow;
  // Held only while a record is copied.
  Mutex cfgMu ACQUIRED_AFTER(gwWriteMu, settingsWriteMu);
  // Serialises whole rewrites of the gateway configuration.
  Mutex gwWriteMu;
  // Serialises a settings change with its save: without it an older snapshot could reach the
  // disk after a newer one.
  Mutex settingsWriteMu;
  // Start, Stop, Restart and Clean of the local engine one at a time: two starts at once would
  // launch two engines, and the PID file would name only the last.
  Mutex engineMu;
  ManagerSettings settings GUARDED_BY(cfgMu);
  GatewayConfig gw GUARDED_BY(cfgMu);
  // The local engine's own panel: self-signed certificate, never through a proxy. Status polls
  // reuse its connections instead of paying a TLS handshake each time.
  // Nothing is verified, so it must not be sent anywhere else: no redirects.
  http::Client local{http::ClientOptions{.timeout = std::chrono::seconds(3),
                                         .verifyTLS = false,
                                         .proxyFromEnv = false,
                                         .maxRedirects = 0}};
  // The distribution service. Its manifest carries the digest that authorises what we install,
  // so a redirect to plain http (which a network attacker could answer) is refused.
  http::Client remote{http::ClientOptions{.timeout = std::chrono::seconds(8),
                                          .httpsOnlyRedirects = true,
                                          .redirectRefusedText = resources::kRedirectRefused}};
  // Public-IP lookups only: IPv4, so that the address is the one a server sees.
  std::unique_ptr<http::Client> remoteV4 = local::newIPv4PublicIPClient(std::chrono::seconds(8));
};

}  // namespace kestrava::app
