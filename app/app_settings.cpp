// Bound methods of the settings card: engine path and exposure choices.
#include "app/app.h"
#include "platform/files.h"
#include "platform/layout.h"
#include "platform/text.h"

namespace kestrava::app {

std::string App::binaryPath() {
  std::string chosen;
  {
    std::lock_guard lock(cfgMu);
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

Result<> App::SetBinaryPath(const std::string& path) {
  ManagerSettings snapshot;
  {
    std::lock_guard lock(cfgMu);
    settings.binaryPath = text::trimSpace(path);
    snapshot = settings;
  }
  return persistSettings(layout::settingsFile(), snapshot);
}

Result<std::string> App::PickBinary() {
  ShellContext* shell = ctx.load();
  if (shell == nullptr) return fail("the window is not ready");
  auto chosen = shell->openFileDialog({"Chọn kestrava.exe", "kestrava (*.exe)", "*.exe"});
  if (!chosen) return fail(chosen.error());
  if (chosen->empty()) return std::string();
  ManagerSettings snapshot;
  {
    std::lock_guard lock(cfgMu);
    settings.binaryPath = *chosen;
    snapshot = settings;
  }
  if (auto r = persistSettings(layout::settingsFile(), snapshot); !r) return fail(r.error());
  return *chosen;
}

ExposePrefs App::GetExposePrefs() {
  std::lock_guard lock(cfgMu);
  return settings.expose.value_or(ExposePrefs{true, true});
}

Result<> App::SetExposePrefs(bool panelPublic, bool proxyPublic) {
  ManagerSettings snapshot;
  {
    std::lock_guard lock(cfgMu);
    settings.expose = ExposePrefs{panelPublic, proxyPublic};
    snapshot = settings;
  }
  return persistSettings(layout::settingsFile(), snapshot);
}

}  // namespace kestrava::app
