/*
 * Builds the page's bridge as one self-calling function: constants written from the options, then
 * a fixed body that reads them. The body defines nothing when window.kestrava exists or the
 * message channel is missing. Otherwise it turns method names into functions that post to the
 * channel, and installs the dispatch function that passes events to listeners. Dispatch walks a
 * copy of the listener list, so a handler may unsubscribe during an event, and one that throws
 * does not stop the rest.
 */
#include "shell/gtk/bridge_script.h"

#include "platform/json.h"

namespace kestrava::shell {

namespace {

// Calls travel as one JSON text {"method", "args"}; the answer is the result's JSON text, or a
// rejection whose message is the error text. The page sees the text itself as the rejection.
constexpr const char* kBody = R"JS(
  'use strict';
  if (window.kestrava) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[CHANNEL];
  if (!channel) return;
  const post = (message) => channel.postMessage(JSON.stringify(message));
  const errorText = (e) => (e instanceof Error ? e.message : String(e));
  const call = (method, args) =>
    post({ method, args }).then(
      (text) => JSON.parse(text),
      (e) => Promise.reject(errorText(e)));

  const App = {};
  for (const name of METHODS) App[name] = (...args) => call(name, args);

  const listeners = new Map();
  const runtime = {
    EventsOn(name, handler) {
      const list = listeners.get(name) || [];
      list.push(handler);
      listeners.set(name, list);
      return () => {
        const current = listeners.get(name) || [];
        const at = current.indexOf(handler);
        if (at >= 0) current.splice(at, 1);
      };
    },
    EventsOff(name, ...more) {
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

// The constants must come before kBody, which uses them by these exact names; the enclosing
// function keeps them out of the page's globals.
std::string bridgeScript(const BridgeOptions& options) {
  Json methods = Json::array();
  for (const auto& m : options.methods) methods.push_back(m);
  std::string script = "(() => {\n";
  // Values go through the JSON encoder, so quotes or backslashes in them cannot end the literal
  // early; methods Load and Save give ["Load","Save"].
  script += "  const CHANNEL = " + dumpCompact(Json(kBridgeChannel)) + ";\n";
  script += "  const DISPATCH = " + dumpCompact(Json(kDispatchFunction)) + ";\n";
  script += "  const METHODS = " + dumpCompact(methods) + ";\n";
  script += "  const HOST = " + dumpCompact(Json(options.distributionHost)) + ";\n";
  script += std::string("  const TEST_HOOKS = ") + (options.testHooks ? "true" : "false") + ";\n";
  script += kBody;
  script += "})();\n";
  return script;
}

}  // namespace kestrava::shell
