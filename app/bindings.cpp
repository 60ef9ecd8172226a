// The one table of bound methods: the page sees exactly these names, and its wrappers and
// record types are generated from this table (make api). A method is a member of App where it
// needs more of the App, else the function of its module, which takes the SSH session (or
// nothing) as its state. After the function come the names of its arguments, in order.
#include "app/app.h"
#include "app/binding.h"
#include "local/engine_control.h"
#include "local/lan.h"
#include "remote/backup.h"
#include "remote/cancel.h"
#include "remote/exposure.h"
#include "remote/firewall.h"
#include "remote/password.h"
#include "remote/password_login.h"
#include "remote/server_config.h"
#include "remote/service.h"
#include "remote/status.h"
#include "remote/whitelist.h"
#include "ssh/creds.h"
#include "ssh/key_connect.h"
#include "ssh/key_setup.h"
#include "ssh/password_change.h"
#include "ssh/server_list.h"
#include "ssh/session.h"
#include "ssh/tunnel.h"

namespace kestrava::app {

template <>
ssh::sshSession& appState<ssh::sshSession>(App& app) {
  return app.ssh;
}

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
      bindMethod("GetInitialPassword", &local::initialPassword),
      bindMethod("GetLANAddresses", &local::lanAddresses),
      bindMethod("GetMyPublicIP", &App::GetMyPublicIP),
      bindMethod("GetResourceState", &App::GetResourceState),
      bindMethod("GetStatus", &App::GetStatus),
      bindMethod("OpenFirewall", &App::OpenFirewall),
      bindMethod("OpenPanel", &App::OpenPanel),
      bindMethod("PickBackupOpen", &App::PickBackupOpen),
      bindMethod("PickBackupSave", &App::PickBackupSave),
      bindMethod("PickBinary", &App::PickBinary),
      bindMethod("PickSSHKey", &App::PickSSHKey),
      bindMethod("RemoteBackup", &remote::remoteBackup, "path"),
      bindMethod("RemoteCancel", &remote::remoteCancel),
      bindMethod("RemoteCheckReach", &App::RemoteCheckReach, "port"),
      bindMethod("RemoteCloseTunnel", &ssh::remoteCloseTunnel),
      bindMethod("RemoteFirewallOpen", &remote::remoteFirewallOpen, "ports"),
      bindMethod("RemoteFirewallStatus", &remote::remoteFirewallStatus, "ports"),
      bindMethod("RemoteGetConfig", &remote::remoteGetConfig),
      bindMethod("RemoteGetPassword", &remote::remoteGetPassword),
      bindMethod("RemoteInstall", &App::RemoteInstall),
      bindMethod("RemoteLogs", &remote::remoteLogs, "lines"),
      bindMethod("RemoteLogsFollow", &App::RemoteLogsFollow, "unit", "lines"),
      bindMethod("RemoteLogsStop", &App::RemoteLogsStop),
      bindMethod("RemoteOpenPanel", &App::RemoteOpenPanel),
      bindMethod("RemoteOpenPanelPublic", &App::RemoteOpenPanelPublic),
      bindMethod("RemotePasswordLogin", &remote::remotePasswordLogin, "enabled"),
      bindMethod("RemotePublicIP", &App::RemotePublicIP),
      bindMethod("RemotePublishPanel", &App::RemotePublishPanel, "req"),
      bindMethod("RemoteResetPassword", &remote::remoteResetPassword),
      bindMethod("RemoteRestart", &remote::remoteRestart),
      bindMethod("RemoteRestore", &App::RemoteRestore, "path"),
      bindMethod("RemoteSetConfig", &remote::remoteSetConfig, "cfg"),
      bindMethod("RemoteSetExposure", &App::RemoteSetExposure, "panelPublic", "proxyPublic"),
      bindMethod("RemoteStart", &remote::remoteStart),
      bindMethod("RemoteStatus", &remote::remoteStatus),
      bindMethod("RemoteStop", &remote::remoteStop),
      bindMethod("RemoteUninstall", &remote::remoteUninstall, "deleteData"),
      bindMethod("RemoteUnpublishPanel", &remote::remoteUnpublishPanel),
      bindMethod("RemoteUpdate", &App::RemoteUpdate, "version"),
      bindMethod("RemoteUpdaterLog", &remote::remoteUpdaterLog),
      bindMethod("RemoteWhitelistAdd", &remote::remoteWhitelistAdd, "address", "note"),
      bindMethod("RemoteWhitelistAddMyIP", &App::RemoteWhitelistAddMyIP),
      bindMethod("RemoteWhitelistList", &remote::remoteWhitelistList),
      bindMethod("RemoteWhitelistRemove", &remote::remoteWhitelistRemove, "id"),
      bindMethod("Restart", &App::Restart),
      bindMethod("SSHConnect", &ssh::sshConnect, "host", "port", "user", "password", "remember"),
      bindMethod("SSHConnectChangePassword", &ssh::sshConnectChangePassword, "host", "port", "user",
                 "currentPassword", "newPassword", "remember"),
      bindMethod("SSHConnectKey", &ssh::sshConnectKey, "host", "port", "user", "keyPath",
                 "passphrase", "remember"),
      bindMethod("SSHConnectSaved", &ssh::sshConnectSaved),
      bindMethod("SSHDisconnect", &ssh::sshDisconnect),
      bindMethod("SSHForget", &ssh::sshForget),
      bindMethod("SSHSavedCreds", &ssh::sshSavedCreds),
      bindMethod("SSHSetUpKeyLogin", &ssh::sshSetUpKeyLogin),
      bindMethod("SSHStatus", &ssh::sshStatus),
      bindMethod("SSHTrust", &ssh::sshTrust),
      bindMethod("ServerConnect", &ssh::serverConnect, "id"),
      bindMethod("ServerForget", &ssh::serverForget, "id", "forgetHostKey"),
      bindMethod("ServerList", &ssh::serverList),
      bindMethod("ServerRename", &ssh::serverRename, "id", "label"),
      bindMethod("SetBinaryPath", &App::SetBinaryPath, "path"),
      bindMethod("SetExposePrefs", &App::SetExposePrefs, "panelPublic", "proxyPublic"),
      bindMethod("SetGatewayConfig", &App::SetGatewayConfig, "cfg"),
      bindMethod("SetLANShare", &App::SetLANShare, "on"),
      bindMethod("Start", &App::Start),
      bindMethod("Stop", &App::Stop),
  };
  return table;
}

Json bridgeSchema() {
  RecordSchemas records;
  Json methods = Json::array();
  for (const auto& m : boundMethods()) methods.push_back(m.describe(records));
  Json recordsJson = Json::object();
  for (auto& [name, fields] : records) recordsJson[name] = std::move(fields);
  return Json{{"methods", std::move(methods)}, {"records", std::move(recordsJson)}};
}

Result<Json> callBound(App& app, std::string_view name, const Json& args) {
  for (const auto& m : boundMethods()) {
    if (m.name == name) return m.invoke(app, args);
  }
  return fail("unknown method " + std::string(name));
}

}  // namespace kestrava::app
