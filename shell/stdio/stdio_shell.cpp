#include "shell/stdio/stdio_shell.h"

#include <cstdio>
#include <thread>

#include "app/binding.h"
#include "platform/layout.h"

namespace kestrava::shell {

void StdioShell::serve(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) handleLine(line);
  }
  std::unique_lock lock(inFlightMu_);
  idle_.wait(lock, [this] { return inFlight_ == 0; });
}

void StdioShell::handleLine(const std::string& line) {
  Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    writeLine({{"id", nullptr}, {"error", "invalid request: not a JSON object"}});
    return;
  }
  Json id = request.value("id", Json(nullptr));
  Json method = request.value("method", Json(nullptr));
  if (!method.is_string()) {
    answer(id, fail("invalid request: no method"));
    return;
  }
  if (method == "$methods") {
    Json names = Json::array();
    for (const auto& m : app::boundMethods()) names.push_back(m.name);
    answer(id, names);
    return;
  }
  Json args = request.value("args", Json::array());
  {
    std::lock_guard lock(inFlightMu_);
    ++inFlight_;
  }
  // Every call runs on a thread of its own, as in the window, so answers may come in any order.
  std::thread([this, id, name = method.get<std::string>(), args] {
    answer(id, app::callBound(app_, name, args));
    std::lock_guard lock(inFlightMu_);
    if (--inFlight_ == 0) idle_.notify_all();
  }).detach();
}

void StdioShell::answer(const Json& id, const Result<Json>& result) {
  Json out = {{"id", id}};
  if (result) {
    out["result"] = *result;
  } else {
    out["error"] = result.error();
  }
  writeLine(out);
}

void StdioShell::writeLine(const Json& message) {
  std::string text = dumpCompact(message) + "\n";
  std::lock_guard lock(outMu_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdioShell::emit(const std::string& event, const Json& data) {
  writeLine({{"event", event}, {"data", data}});
}

Result<std::string> StdioShell::openFileDialog(const app::FileDialogOptions& /*options*/) {
  return layout::env("KESTRAVA_PICK_FILE");
}

void StdioShell::openURL(const std::string& url) {
  emit("$open-url", url);
}

}  // namespace kestrava::shell
