// Bound methods of the engine package and the version check.
#include "app/app.h"
#include "local/engine_probe.h"
#include "platform/layout.h"

namespace kestrava::app {

bool App::resourcesReady() {
  return resources::resourcesReady(binaryPath());
}

resources::ResourceState App::GetResourceState() {
  return resources::resourceState(binaryPath(), layout::binDir());
}

ActionResult App::EnsureResources() {
  resources::InstallEnv env;
  env.ready = [this] { return resourcesReady(); };
  env.manifest = [this] { return resources::fetchFullManifest(remote, distributionHost()); };
  env.emit = [this](const resources::ResourceProgress& p) {
    if (ShellContext* shell = ctx.load()) shell->emit(resources::kProgressEvent, Json(p));
  };
  auto r = resources::ensureResources(env);
  return {r.ok, r.message, r.pending};
}

resources::UpdateInfo App::CheckUpdate() {
  auto running = local::probeVersion(local, panelProbeBase());
  std::string current = running ? running->version : std::string();
  return resources::updateInfo(current, resources::fetchManifest(remote, distributionHost()));
}

}  // namespace kestrava::app
