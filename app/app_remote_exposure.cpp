// Bound methods of the server's host firewall, panel publishing and Internet exposure; the
// work lives in remote/.
#include "app/app.h"
#include "remote/public_ip.h"

namespace kestrava::app {

remote::FirewallInfo App::RemoteFirewallStatus(const std::vector<int>& ports) {
  return remote::remoteFirewallStatus(this->ssh, ports);
}

ssh::SSHResult App::RemoteFirewallOpen(const std::vector<int>& ports) {
  return remote::remoteFirewallOpen(this->ssh, ports);
}

local::PublicIPResult App::RemotePublicIP() {
  return remote::remotePublicIP(this->ssh, distributionHost());
}

remote::ReachResult App::RemoteCheckReach(int port) {
  return remote::remoteCheckReach(this->ssh, port, distributionHost());
}

}  // namespace kestrava::app
