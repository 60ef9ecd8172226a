#include "shell/stdio/stdio_shell.h"

#include <cstdio>

#include "platform/layout.h"

namespace kestrava::shell {

StdioShell::StdioShell(app::App& app)
    : dispatcher_(app, [this](const std::string& name, const std::string& data) {
        writeLine(eventLine(name, data));
      }) {}

void StdioShell::serve(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    dispatcher_.handle(line, [this](const CallAnswer& answer) { writeLine(answerLine(answer)); });
  }
  dispatcher_.waitIdle();
}

void StdioShell::writeLine(const std::string& line) {
  // The dispatcher hands over one message at a time, in order.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void StdioShell::emit(const std::string& event, const Json& data) {
  dispatcher_.emit(event, data);
}

Result<std::string> StdioShell::openFileDialog(const app::FileDialogOptions& /*options*/) {
  return layout::env("KESTRAVA_PICK_FILE");
}

Result<std::string> StdioShell::saveFileDialog(const app::FileDialogOptions& /*options*/,
                                               const std::string& /*suggestedName*/) {
  return layout::env("KESTRAVA_SAVE_FILE");
}

void StdioShell::openURL(const std::string& url) {
  emit("$open-url", url);
}

}  // namespace kestrava::shell
