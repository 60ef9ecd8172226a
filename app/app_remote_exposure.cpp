// Bound methods of the server's host firewall, panel publishing and Internet exposure that need
// more of the App than the SSH session; the work lives in remote/.
#include "app/app.h"
#include "remote/public_ip.h"

namespace kestrava::app {

local::PublicIPResult App::RemotePublicIP() {
  return remote::remotePublicIP(this->ssh, distributionHost());
}

remote::ReachResult App::RemoteCheckReach(int port) {
  return remote::remoteCheckReach(this->ssh, port, distributionHost());
}

ssh::SSHResult App::RemoteOpenPanelPublic() {
  return remote::remoteOpenPanelPublic(this->ssh, distributionHost(),
                                       [this](const std::string& url) {
                                         if (auto* c = ctx.load()) c->openURL(url);
                                       });
}

ssh::SSHResult App::RemotePublishPanel(const remote::PublishRequest& req) {
  return remote::remotePublishPanel(this->ssh, req, distributionHost());
}

remote::PublicPanelResult App::RemoteSetExposure(bool panelPublic, bool proxyPublic) {
  return remote::remoteSetExposure(this->ssh, panelPublic, proxyPublic, distributionHost());
}

}  // namespace kestrava::app
