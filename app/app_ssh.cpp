// Bound methods of the SSH session that need more of the App than the session; the others are
// bound straight to ssh/ (bindings.cpp).
#include "app/app.h"
#include "platform/files.h"
#include "platform/layout.h"
#include "ssh/tunnel.h"

namespace kestrava::app {

ssh::SSHResult App::RemoteOpenPanel() {
  return ssh::remoteOpenPanel(this->ssh, [this](const std::string& url) {
    if (auto* c = ctx.load()) c->openURL(url);
  });
}

Result<std::string> App::PickSSHKey() {
  ShellContext* shell = ctx.load();
  if (shell == nullptr) return fail("the window is not ready");
  // Private keys usually have no extension (id_ed25519), so every file is offered; the dialog
  // opens in the user's .ssh folder when there is one.
  std::string home = layout::env("USERPROFILE");
  if (home.empty()) home = layout::env("HOME");
  FileDialogOptions o{"Chọn tệp khóa SSH riêng tư", "Khóa SSH (mọi tệp)", "*",
                      home.empty() ? "" : files::joinPath(home, ".ssh")};
  return shell->openFileDialog(o);
}

}  // namespace kestrava::app
