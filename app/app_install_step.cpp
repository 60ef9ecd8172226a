// The install-on-demand step of Start: a missing engine or mihomo is fetched first, and a failed
// or busy install is what Start answers.
#include "app/app.h"

namespace kestrava::app {

std::optional<ActionResult> App::ensureEngineInstalled() {
  if (resourcesReady()) return std::nullopt;
  ActionResult installed = EnsureResources();
  if (!installed.ok) return installed;
  return std::nullopt;
}

}  // namespace kestrava::app
