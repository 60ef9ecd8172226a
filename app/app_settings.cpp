// Bound methods of the settings card: engine path and exposure choices.
#include "app/app.h"
#include "platform/files.h"
#include "platform/layout.h"
#include "platform/text.h"
#include "ssh/server_list.h"

namespace kestrava::app {

std::string App::binaryPath() {
  std::string chosen;
  {
    MutexLock lock(cfgMu);
    chosen = settings.binaryPath;
  }
  if (files::fileExists(chosen)) return chosen;
  std::string inBin = files::joinPath(layout::binDir(), "kestrava.exe");
  if (files::fileExists(inBin)) return inBin;
  std::string besideExe =
      files::joinPath(files::joinPath(layout::installDir(), "bin"), "kestrava.exe");
  if (files::fileExists(besideExe)) return besideExe;
  return inBin;
}

ManagerConfig App::GetConfig() {
  ManagerConfig c;
  c.binaryPath = binaryPath();
  c.binaryFound = files::fileExists(c.binaryPath);
  c.mihomoFound = files::fileExists(layout::mihomoPathFor(c.binaryPath));
  c.dataDir = layout::dataDir();
  c.binDir = layout::binDir();
  c.configDir = layout::configDir();
  c.installDir = layout::installDir();
  c.panelURL = panelProbeBase();
  return c;
}

Result<> App::changeSettings(const std::function<void(ManagerSettings&)>& change) {
  MutexLock saving(settingsWriteMu);
  ManagerSettings snapshot;
  {
    MutexLock lock(cfgMu);
    change(settings);
    snapshot = settings;
  }
  return persistSettings(layout::settingsFile(), snapshot);
}

Result<> App::SetBinaryPath(const std::string& path) {
  return changeSettings([&](ManagerSettings& s) { s.binaryPath = text::trimSpace(path); });
}

Result<std::string> App::PickBinary() {
  ShellContext* shell = ctx.load();
  if (shell == nullptr) return fail("the window is not ready");
  auto chosen = shell->openFileDialog({"Chọn kestrava.exe", "kestrava (*.exe)", "*.exe", ""});
  if (!chosen) return fail(chosen.error());
  if (chosen->empty()) return std::string();
  if (auto r = changeSettings([&](ManagerSettings& s) { s.binaryPath = *chosen; }); !r) {
    return fail(r.error());
  }
  return *chosen;
}

// The choices are kept per saved server: those of the connected one when it has some. The
// settings' own choices (where older versions kept the one set) serve every other case.
ExposePrefs App::GetExposePrefs() {
  ssh::SSHConn conn = ssh::sshStatus(this->ssh);
  if (conn.connected) {
    if (auto own = ssh::serverExposure(conn.host, conn.port, conn.user)) {
      return {own->panelPublic, own->proxyPublic};
    }
  }
  MutexLock lock(cfgMu);
  return settings.expose.value_or(ExposePrefs{true, true});
}

Result<> App::SetExposePrefs(bool panelPublic, bool proxyPublic) {
  ssh::SSHConn conn = ssh::sshStatus(this->ssh);
  if (conn.connected) {
    auto kept = ssh::setServerExposure(conn.host, conn.port, conn.user,
                                       ssh::ServerExposure{panelPublic, proxyPublic});
    if (!kept) return fail(kept.error());
    if (*kept) return {};
  }
  return changeSettings([&](ManagerSettings& s) {
    s.expose = ExposePrefs{panelPublic, proxyPublic};
  });
}

}  // namespace kestrava::app
