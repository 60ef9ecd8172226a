#pragma once
// The stdio host of App: one JSON request per input line, one JSON answer or event per output
// line. Tests, benchmarks and automation drive the product through it.
#include <istream>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/shell_context.h"
#include "shell/core/dispatcher.h"

namespace kestrava::shell {

class StdioShell : public app::ShellContext {
 public:
  explicit StdioShell(app::App& app);

  // Serves requests until the input ends and every call has answered.
  void serve(std::istream& in);

  void emit(const std::string& event, const Json& data) override;
  Result<std::string> openFileDialog(const app::FileDialogOptions& options) override;
  Result<std::string> saveFileDialog(const app::FileDialogOptions& options,
                                     const std::string& suggestedName) override;
  void openURL(const std::string& url) override;

 private:
  void writeLine(const std::string& line);

  Dispatcher dispatcher_;
};

}  // namespace kestrava::shell
