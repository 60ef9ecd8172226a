/*
 * Turns a call message into work and its outcome back into text. A call passes from handle through
 * decode to a call thread, where run picks a built-in or a bound method, and the answer leaves
 * through send. Events take the same last step, so outMu_ gives answers and events one common
 * order. inFlight_ counts accepted calls under its own lock, which is what waitIdle watches.
 */
#include "shell/core/dispatcher.h"

#include <utility>

#include "app/binding.h"
#include "shell/core/bridge_script.h"

namespace kestrava::shell {

namespace {

// Error texts may carry server output cut at any byte; the page only takes valid UTF-8.
std::string validText(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The replacement of bad bytes happens only while dumping, so the text is encoded and parsed back
// to lose its quotes: "a" followed by a lone 0xC3 becomes "a" and U+FFFD.
std::string validPlainText(const std::string& text) {
  return Json::parse(validText(text)).get<std::string>();
}

Result<CallRequest> decode(std::string_view message, Json& id) {
  Json request = Json::parse(message, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return fail("invalid request: not a JSON object");
  }
  // Stored before the method is checked, so that {"id":7} fails with id 7; text that is not a JSON
  // object leaves the caller's null.
  id = request.value("id", Json(nullptr));
  Json method = request.value("method", Json(nullptr));
  if (!method.is_string()) return fail("invalid request: no method");
  Json args = request.value("args", Json::array());
  return CallRequest{id, method.get<std::string>(), std::move(args)};
}

}  // namespace

Dispatcher::Dispatcher(app::App& app, EventSink events, DispatcherOptions options)
    : app_(app), events_(std::move(events)), options_(options) {}

void Dispatcher::handle(std::string_view message, Reply reply) {
  Json id = nullptr;
  auto request = decode(message, id);
  if (!request) {
    send([&] { reply(CallAnswer{id, false, request.error()}); });
    return;
  }
  handle(std::move(*request), std::move(reply));
}

void Dispatcher::handle(CallRequest request, Reply reply) {
  {
    // Counted before the thread is asked for, so a waitIdle that follows handle cannot miss the
    // call.
    MutexLock lock(inFlightMu_);
    ++inFlight_;
  }
  // Every call gets a thread of its own so that a slow one (a download, a remote install) never
  // holds up the others or the page.
  threads_.run([this, request = std::move(request), reply = std::move(reply)] {
    Result<Json> result = run(request);
    CallAnswer answer{request.id, result.has_value(),
                      result ? dumpCompact(*result) : validPlainText(result.error())};
    send([&] { reply(answer); });
    // Counted down only after the reply has returned, so waitIdle also covers delivery.
    MutexLock lock(inFlightMu_);
    if (--inFlight_ == 0) idle_.notify_all();
  });
}

Result<Json> Dispatcher::run(const CallRequest& request) {
  if (request.method == "$methods") {
    Json names = Json::array();
    for (const auto& m : app::boundMethods()) names.push_back(m.name);
    return names;
  }
  if (request.method == "$schema") return app::bridgeSchema();
  if (request.method == "$bridge-script") return Json(bridgeScript());
  // Without test hooks the name falls through to callBound like any other.
  if (request.method == "$emit" && options_.testHooks) {
    const Json& a = request.args;
    if (!a.is_array() || a.size() != 2 || !a[0].is_string()) {
      return fail("$emit takes an event name and its data");
    }
    emit(a[0].get<std::string>(), a[1]);
    return Json(nullptr);
  }
  return app::callBound(app_, request.method, request.args);
}

void Dispatcher::emit(const std::string& event, const Json& data) {
  std::string name = validPlainText(event);
  std::string text = dumpCompact(data);
  send([&] { events_(name, text); });
}

// The lock spans the whole callback: one that blocks holds up the other answers and events.
void Dispatcher::send(const std::function<void()>& deliver) {
  MutexLock lock(outMu_);
  deliver();
}

void Dispatcher::waitIdle() {
  MutexLock lock(inFlightMu_);
  lock.wait(idle_, [this]() REQUIRES(inFlightMu_) { return inFlight_ == 0; });
}

std::string Dispatcher::bridgeScript() const {
  BridgeOptions bridge;
  for (const auto& m : app::boundMethods()) bridge.methods.emplace_back(m.name);
  bridge.distributionHost = app_.distributionHost();
  bridge.testHooks = options_.testHooks;
  return shell::bridgeScript(bridge);
}

std::string answerLine(const CallAnswer& answer) {
  std::string line = "{\"id\":" + dumpCompact(answer.id);
  // A result is already JSON and goes in unquoted, as in {"id":7,"result":[1]}, while an error is
  // plain text that validText quotes.
  line += answer.ok ? ",\"result\":" + answer.text : ",\"error\":" + validText(answer.text);
  return line + "}";
}

std::string eventLine(const std::string& name, const std::string& data) {
  return "{\"event\":" + validText(name) + ",\"data\":" + data + "}";
}

}  // namespace kestrava::shell
