// The one table of bound methods: the page sees exactly these names.
#include "app/app.h"
#include "app/binding.h"

namespace kestrava::app {

const std::vector<BoundMethod>& boundMethods() {
  static const std::vector<BoundMethod> table = {
      bindMethod("GetConfig", &App::GetConfig),
      bindMethod("GetExposePrefs", &App::GetExposePrefs),
      bindMethod("GetGatewayConfig", &App::GetGatewayConfig),
      bindMethod("PickBinary", &App::PickBinary),
      bindMethod("SetBinaryPath", &App::SetBinaryPath),
      bindMethod("SetExposePrefs", &App::SetExposePrefs),
      bindMethod("SetGatewayConfig", &App::SetGatewayConfig),
  };
  return table;
}

Result<Json> callBound(App& app, std::string_view name, const Json& args) {
  for (const auto& m : boundMethods()) {
    if (m.name == name) return m.invoke(app, args);
  }
  return fail("unknown method " + std::string(name));
}

}  // namespace kestrava::app
