#pragma once
// The script placed into the page before any of its own scripts run: `window.kestrava` with one
// promise-returning function per bound method, the event runtime and the distribution host.
#include <string>
#include <vector>

namespace kestrava::shell {

// The script message channel that carries calls from the page.
inline constexpr const char* kBridgeChannel = "kestrava";
// The function the shell evaluates to hand an event to the page's listeners.
inline constexpr const char* kDispatchFunction = "__kestravaDispatch";

struct BridgeOptions {
  std::vector<std::string> methods;
  std::string distributionHost;
  // Adds window.kestrava.__test.emit(name, data), which asks the shell to emit an event as the
  // back end would; only for runs driven by the window tests.
  bool testHooks = false;
};

std::string bridgeScript(const BridgeOptions& options);

}  // namespace kestrava::shell
