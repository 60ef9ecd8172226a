#include "shell/core/bridge_script.h"

#include "platform/json.h"

namespace kestrava::shell {

namespace {

// The page sees the error text itself as the rejection, whatever the transport rejected with.
constexpr const char* kBody = R"JS(
  'use strict';
  if (window.kestrava) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[CHANNEL];
  const transport = channel ? (text) => channel.postMessage(text) : window[TRANSPORT];
  if (typeof transport !== 'function') return;
  const post = (message) => Promise.resolve().then(() => transport(JSON.stringify(message)));
  const errorText = (e) => (e instanceof Error ? e.message : String(e));
  const call = (method, args) =>
    post({ method, args }).then(
      (text) => JSON.parse(text),
      (e) => Promise.reject(errorText(e)));

  const App = {};
  for (const name of METHODS) App[name] = (...args) => call(name, args);

  const listeners = new Map();
  const removeListener = (name, handler) => {
    const list = listeners.get(name) || [];
    const at = list.indexOf(handler);
    if (at >= 0) list.splice(at, 1);
  };
  const runtime = {
    EventsOn(name, handler) {
      const list = listeners.get(name) || [];
      list.push(handler);
      listeners.set(name, list);
      return () => removeListener(name, handler);
    },
    // EventsOff(name, handler) removes that listener only; EventsOff(name, ...names) removes
    // every listener of each name.
    EventsOff(name, ...more) {
      if (typeof more[0] === 'function') {
        removeListener(name, more[0]);
        return;
      }
      for (const n of [name, ...more]) listeners.delete(n);
    },
  };
  Object.defineProperty(window, DISPATCH, {
    value: (name, data) => {
      for (const handler of [...(listeners.get(name) || [])]) {
        try {
          handler(data);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });

  const kestrava = {
    App: Object.freeze(App),
    runtime: Object.freeze(runtime),
    distributionHost: HOST,
  };
  if (TEST_HOOKS) {
    kestrava.__test = Object.freeze({
      emit: (name, data) => post({ method: '$emit', args: [name, data] }),
    });
  }
  Object.defineProperty(window, 'kestrava', { value: Object.freeze(kestrava), enumerable: true });
)JS";

}  // namespace

std::string bridgeScript(const BridgeOptions& options) {
  Json methods = Json::array();
  for (const auto& m : options.methods) methods.push_back(m);
  std::string script = "(() => {\n";
  script += "  const CHANNEL = " + dumpCompact(Json(kBridgeChannel)) + ";\n";
  script += "  const TRANSPORT = " + dumpCompact(Json(kTransportFunction)) + ";\n";
  script += "  const DISPATCH = " + dumpCompact(Json(kDispatchFunction)) + ";\n";
  script += "  const METHODS = " + dumpCompact(methods) + ";\n";
  script += "  const HOST = " + dumpCompact(Json(options.distributionHost)) + ";\n";
  script += std::string("  const TEST_HOOKS = ") + (options.testHooks ? "true" : "false") + ";\n";
  script += kBody;
  script += "})();\n";
  return script;
}

}  // namespace kestrava::shell
