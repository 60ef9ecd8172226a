// Bound methods of the gateway administration on the server that need more of the App than the
// SSH session; the others are bound straight to remote/ (bindings.cpp).
#include "app/app.h"
#include "remote/restore.h"
#include "remote/server_config.h"
#include "remote/service.h"
#include "remote/update_request.h"
#include "remote/whitelist.h"
#include "resources/manifest.h"

namespace kestrava::app {

ssh::SSHResult App::RemoteInstall() {
  return remote::remoteInstall(this->ssh, distributionHost(), [this](const std::string& message) {
    if (auto* c = ctx.load()) c->emit(kRemoteProgressEvent, Json{{"message", message}});
  });
}

ssh::SSHResult App::RemoteUpdate(const std::string& version) {
  return remote::remoteUpdate(this->ssh, version, [this]() -> Result<std::string> {
    auto manifest = resources::fetchManifest(remote, distributionHost());
    if (!manifest) return fail(manifest.error());
    return manifest->version;
  });
}

ssh::SSHResult App::RemoteRestore(const std::string& path) {
  return remote::remoteRestore(this->ssh, path, distributionHost());
}

remote::WhitelistResult App::RemoteWhitelistAddMyIP() {
  return remote::remoteWhitelistAddMyIP(this->ssh, [this] { return GetMyPublicIP(); });
}

}  // namespace kestrava::app
