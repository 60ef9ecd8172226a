#pragma once
// The script placed into the page before any of its own scripts run: `window.kestrava` with one
// promise-returning function per bound method, the event runtime and the distribution host.
// Every shell, and the browser tests, give the page this same text; only the way a call
// message travels differs:
//  - a WebKit script message handler named kBridgeChannel whose postMessage answers with a
//    promise (the GTK window), or
//  - a function the host defines as window[kTransportFunction] before the script runs: it takes
//    the call message's text and returns a promise of the result's JSON text, rejected with the
//    error text (any other host: a message channel without replies, the browser-test relay).
// A call message is the JSON text {"method": name, "args": [...]}. Events reach the page
// through window[kDispatchFunction](name, data).
#include <string>
#include <vector>

namespace kestrava::shell {

inline constexpr const char* kBridgeChannel = "kestrava";
inline constexpr const char* kTransportFunction = "__kestravaTransport";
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
