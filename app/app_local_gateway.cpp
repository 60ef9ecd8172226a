// Bound methods of the local engine: status, start/stop/restart/clean, ports, panel, password.
#include <thread>

#include "app/app.h"
#include "local/engine_control.h"
#include "platform/files.h"

namespace kestrava::app {
namespace {

ActionResult toAction(const local::Outcome& o) {
  return {o.ok, o.message};
}

}  // namespace

local::Status App::GetStatus() {
  return local::engineStatus(local, panelProbeBase(), binaryPath());
}

ActionResult App::Start() {
  MutexLock turn(engineMu);
  return startLocked();
}

ActionResult App::startLocked() {
  std::string base = panelProbeBase();
  if (local::probeHealth(local, base).answered) return {true, local::kMsgAlreadyRunning};
  if (auto installResult = ensureEngineInstalled()) return *installResult;
  // The engine runs in its own folder: paths handed to it must not depend on ours.
  std::string enginePath = files::absolutePath(binaryPath());
  return toAction(local::launchEngine(local, base, enginePath, gatewayArgs(enginePath)));
}

ActionResult App::Stop() {
  MutexLock turn(engineMu);
  return toAction(local::stopEngine(local, panelProbeBase()));
}

ActionResult App::Restart() {
  MutexLock turn(engineMu);
  (void)local::stopEngine(local, panelProbeBase());
  std::this_thread::sleep_for(local::kRestartPause);
  return startLocked();
}

ActionResult App::Clean() {
  MutexLock turn(engineMu);
  return toAction(local::cleanEngine(local, panelProbeBase()));
}

local::PortCheck App::CheckPorts() {
  return local::checkPorts(gatewayConfigCopy());
}

void App::OpenPanel() {
  if (ShellContext* shell = ctx.load()) shell->openURL(panelProbeBase());
}

}  // namespace kestrava::app
