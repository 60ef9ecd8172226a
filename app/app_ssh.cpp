// Bound methods of the SSH session that need more of the App than the session; the others are
// bound straight to ssh/ (bindings.cpp).
#include "app/app.h"
#include "ssh/tunnel.h"

namespace kestrava::app {

ssh::SSHResult App::RemoteOpenPanel() {
  return ssh::remoteOpenPanel(this->ssh, [this](const std::string& url) {
    if (auto* c = ctx.load()) c->openURL(url);
  });
}

}  // namespace kestrava::app
