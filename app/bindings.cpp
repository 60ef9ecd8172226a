// The one table of bound methods: the page sees exactly these names.
#include "app/app.h"
#include "app/binding.h"

namespace kestrava::app {

const std::vector<BoundMethod>& boundMethods() {
  static const std::vector<BoundMethod> table = {
      bindMethod("CheckPorts", &App::CheckPorts),
      bindMethod("CheckUpdate", &App::CheckUpdate),
      bindMethod("Clean", &App::Clean),
      bindMethod("EnsureResources", &App::EnsureResources),
      bindMethod("GetAdvertisedHost", &App::GetAdvertisedHost),
      bindMethod("GetConfig", &App::GetConfig),
      bindMethod("GetExposePrefs", &App::GetExposePrefs),
      bindMethod("GetFirewallStatus", &App::GetFirewallStatus),
      bindMethod("GetGatewayConfig", &App::GetGatewayConfig),
      bindMethod("GetInitialPassword", &App::GetInitialPassword),
      bindMethod("GetLANAddresses", &App::GetLANAddresses),
      bindMethod("GetMyPublicIP", &App::GetMyPublicIP),
      bindMethod("GetResourceState", &App::GetResourceState),
      bindMethod("GetStatus", &App::GetStatus),
      bindMethod("OpenFirewall", &App::OpenFirewall),
      bindMethod("OpenPanel", &App::OpenPanel),
      bindMethod("PickBinary", &App::PickBinary),
      bindMethod("RemoteCheckReach", &App::RemoteCheckReach),
      bindMethod("RemoteCloseTunnel", &App::RemoteCloseTunnel),
      bindMethod("RemoteFirewallOpen", &App::RemoteFirewallOpen),
      bindMethod("RemoteFirewallStatus", &App::RemoteFirewallStatus),
      bindMethod("RemoteGetConfig", &App::RemoteGetConfig),
      bindMethod("RemoteGetPassword", &App::RemoteGetPassword),
      bindMethod("RemoteInstall", &App::RemoteInstall),
      bindMethod("RemoteLogs", &App::RemoteLogs),
      bindMethod("RemoteOpenPanel", &App::RemoteOpenPanel),
      bindMethod("RemoteOpenPanelPublic", &App::RemoteOpenPanelPublic),
      bindMethod("RemotePublicIP", &App::RemotePublicIP),
      bindMethod("RemotePublishPanel", &App::RemotePublishPanel),
      bindMethod("RemoteResetPassword", &App::RemoteResetPassword),
      bindMethod("RemoteRestart", &App::RemoteRestart),
      bindMethod("RemoteSetConfig", &App::RemoteSetConfig),
      bindMethod("RemoteSetExposure", &App::RemoteSetExposure),
      bindMethod("RemoteStart", &App::RemoteStart),
      bindMethod("RemoteStatus", &App::RemoteStatus),
      bindMethod("RemoteStop", &App::RemoteStop),
      bindMethod("RemoteUninstall", &App::RemoteUninstall),
      bindMethod("RemoteUnpublishPanel", &App::RemoteUnpublishPanel),
      bindMethod("RemoteUpdate", &App::RemoteUpdate),
      bindMethod("RemoteUpdaterLog", &App::RemoteUpdaterLog),
      bindMethod("RemoteWhitelistAdd", &App::RemoteWhitelistAdd),
      bindMethod("RemoteWhitelistAddMyIP", &App::RemoteWhitelistAddMyIP),
      bindMethod("RemoteWhitelistList", &App::RemoteWhitelistList),
      bindMethod("RemoteWhitelistRemove", &App::RemoteWhitelistRemove),
      bindMethod("Restart", &App::Restart),
      bindMethod("SSHConnect", &App::SSHConnect),
      bindMethod("SSHConnectChangePassword", &App::SSHConnectChangePassword),
      bindMethod("SSHConnectSaved", &App::SSHConnectSaved),
      bindMethod("SSHDisconnect", &App::SSHDisconnect),
      bindMethod("SSHForget", &App::SSHForget),
      bindMethod("SSHSavedCreds", &App::SSHSavedCreds),
      bindMethod("SSHStatus", &App::SSHStatus),
      bindMethod("SSHTrust", &App::SSHTrust),
      bindMethod("SetBinaryPath", &App::SetBinaryPath),
      bindMethod("SetExposePrefs", &App::SetExposePrefs),
      bindMethod("SetGatewayConfig", &App::SetGatewayConfig),
      bindMethod("SetLANShare", &App::SetLANShare),
      bindMethod("Start", &App::Start),
      bindMethod("Stop", &App::Stop),
  };
  return table;
}

Result<Json> callBound(App& app, std::string_view name, const Json& args) {
  for (const auto& m : boundMethods()) {
    if (m.name == name) return m.invoke(app, args);
  }
  return fail("unknown method " + std::string(name));
}

}  // namespace kestrava::app
