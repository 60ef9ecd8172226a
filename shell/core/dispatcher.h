#pragma once
// The half of every shell that is not its transport: decodes call messages from the page, runs
// each call on a call thread of its own, encodes answers and events (invalid UTF-8 replaced),
// and hands them to the transport in the order they were produced. A shell only moves text:
// the window's script messages, the stdio bridge's lines, a web view's message channel.
#include <condition_variable>
#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "platform/json.h"
#include "platform/mutex.h"
#include "shell/core/call_threads.h"

namespace kestrava::shell {

// One call from the page. `id` is whatever the message carried (null when the transport keeps
// its own handle for the answer).
struct CallRequest {
  Json id = nullptr;
  std::string method;
  Json args = Json::array();
};

// The answer to one call: the result's compact JSON text, or the error text.
struct CallAnswer {
  Json id = nullptr;
  bool ok = false;
  std::string text;
};

struct DispatcherOptions {
  // Accepts "$emit" (name, data), which emits an event as the back end would; for test runs.
  bool testHooks = false;
};

class Dispatcher {
 public:
  // Receives one encoded event: its name and its data's compact JSON text.
  using EventSink = std::function<void(const std::string& name, const std::string& data)>;
  using Reply = std::function<void(const CallAnswer&)>;

  Dispatcher(app::App& app, EventSink events, DispatcherOptions options = {});

  // Decodes one call message ({"id"?, "method", "args"?}); a malformed one answers at once.
  // Otherwise the call runs on a call thread and `reply` receives its answer there. Besides the
  // bound methods: "$methods" lists them, "$schema" describes them with their records (for the
  // page's generated wrappers), "$bridge-script" answers the page's bridge script.
  void handle(std::string_view message, Reply reply);
  void handle(CallRequest request, Reply reply);

  // Encodes an event and passes it on; callable from any thread.
  void emit(const std::string& event, const Json& data);

  // Returns once every call has answered.
  void waitIdle() EXCLUDES(inFlightMu_);

  // The bridge script for this App, the same text for every transport.
  std::string bridgeScript() const;

 private:
  Result<Json> run(const CallRequest& request);
  void send(const std::function<void()>& deliver) EXCLUDES(outMu_);

  app::App& app_;
  EventSink events_;
  DispatcherOptions options_;
  CallThreads threads_;
  // Held while an answer or event is handed over, so that the transport receives them in the
  // order they were produced: an event a call emits before returning arrives before its answer.
  Mutex outMu_;
  Mutex inFlightMu_;
  std::condition_variable idle_;
  int inFlight_ GUARDED_BY(inFlightMu_) = 0;
};

// The answer to a call, encoded as the stdio bridge's line: {"id":…,"result":…} or
// {"id":…,"error":"…"}.
std::string answerLine(const CallAnswer& answer);
// An event as the stdio bridge's line: {"event":"…","data":…}.
std::string eventLine(const std::string& name, const std::string& data);

}  // namespace kestrava::shell
