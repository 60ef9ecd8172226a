// Bound methods of the SSH session; the work lives in ssh/.
#include "app/app.h"
#include "ssh/creds.h"
#include "ssh/password_change.h"
#include "ssh/tunnel.h"

namespace kestrava::app {

ssh::SSHResult App::SSHConnect(const std::string& host, int port, const std::string& user,
                               const std::string& password, bool remember) {
  return ssh::sshConnectCore(this->ssh, host, port, user, password, "", remember);
}

ssh::SSHResult App::SSHConnectChangePassword(const std::string& host, int port,
                                             const std::string& user, const std::string& current,
                                             const std::string& newPassword, bool remember) {
  return ssh::sshConnectChangePassword(this->ssh, host, port, user, current, newPassword, remember);
}

ssh::SSHResult App::SSHTrust() {
  return ssh::sshTrust(this->ssh);
}

ssh::SSHConn App::SSHStatus() {
  return ssh::sshStatus(this->ssh);
}

ssh::SSHResult App::SSHDisconnect() {
  return ssh::sshDisconnect(this->ssh);
}

ssh::SSHResult App::SSHConnectSaved() {
  return ssh::sshConnectSaved(this->ssh);
}

ssh::SSHCreds App::SSHSavedCreds() {
  return ssh::sshSavedCreds();
}

ssh::SSHResult App::SSHForget() {
  return ssh::sshForget();
}

ssh::SSHResult App::RemoteOpenPanel() {
  return ssh::remoteOpenPanel(this->ssh, [this](const std::string& url) {
    if (auto* c = ctx.load()) c->openURL(url);
  });
}

ssh::SSHResult App::RemoteCloseTunnel() {
  return ssh::remoteCloseTunnel(this->ssh);
}

}  // namespace kestrava::app
