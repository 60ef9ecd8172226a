// Bound methods of the gateway administration on the server; the work lives in remote/.
#include "app/app.h"
#include "remote/password.h"
#include "remote/server_config.h"
#include "remote/service.h"
#include "remote/status.h"
#include "remote/update_request.h"
#include "remote/whitelist.h"
#include "resources/manifest.h"

namespace kestrava::app {

remote::RemoteStatus App::RemoteStatus() {
  return remote::remoteStatus(this->ssh);
}

ssh::SSHResult App::RemoteInstall() {
  return remote::remoteInstall(this->ssh, distributionHost());
}

ssh::SSHResult App::RemoteStart() {
  return remote::systemctl(this->ssh, "start", "Đã khởi động dịch vụ trên VPS.");
}

ssh::SSHResult App::RemoteStop() {
  return remote::systemctl(this->ssh, "stop", "Đã dừng dịch vụ trên VPS.");
}

ssh::SSHResult App::RemoteRestart() {
  return remote::systemctl(this->ssh, "restart", "Đã khởi động lại dịch vụ trên VPS.");
}

ssh::SSHResult App::RemoteLogs(int lines) {
  return remote::remoteLogs(this->ssh, lines);
}

ssh::SSHResult App::RemoteUpdaterLog() {
  return remote::remoteUpdaterLog(this->ssh);
}

ssh::SSHResult App::RemoteUninstall(bool deleteData) {
  return remote::remoteUninstall(this->ssh, deleteData);
}

remote::RemotePassword App::RemoteGetPassword() {
  return remote::remoteGetPassword(this->ssh);
}

remote::RemotePassword App::RemoteResetPassword() {
  return remote::remoteResetPassword(this->ssh);
}

ssh::SSHResult App::RemoteUpdate(const std::string& version) {
  return remote::remoteUpdate(this->ssh, version, [this]() -> Result<std::string> {
    auto manifest = resources::fetchManifest(remote, distributionHost());
    if (!manifest) return fail(manifest.error());
    return manifest->version;
  });
}

remote::RemoteConfigResult App::RemoteGetConfig() {
  return remote::remoteGetConfig(this->ssh);
}

ssh::SSHResult App::RemoteSetConfig(const GatewayConfig& cfg) {
  // In turn with the other changes of the server's configuration (remote/exposure.h).
  std::lock_guard change(this->ssh.configMu);
  return remote::remoteSetConfig(this->ssh, cfg);
}

remote::WhitelistResult App::RemoteWhitelistList() {
  return remote::remoteWhitelistList(this->ssh);
}

remote::WhitelistResult App::RemoteWhitelistAdd(const std::string& address,
                                                const std::string& note) {
  return remote::remoteWhitelistAdd(this->ssh, address, note);
}

remote::WhitelistResult App::RemoteWhitelistRemove(const std::string& id) {
  return remote::remoteWhitelistRemove(this->ssh, id);
}

remote::WhitelistResult App::RemoteWhitelistAddMyIP() {
  return remote::remoteWhitelistAddMyIP(this->ssh, [this] { return GetMyPublicIP(); });
}

}  // namespace kestrava::app
