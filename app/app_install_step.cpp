// The install-on-demand step of Start. Until engine packages can be installed, the engine is
// taken as it is: Start goes on and reports a missing executable itself.
#include "app/app.h"

namespace kestrava::app {

std::optional<ActionResult> App::ensureEngineInstalled() {
  return std::nullopt;
}

}  // namespace kestrava::app
