#pragma once
// What the App asks of the desktop shell that hosts it: events to the page, the open and save
// file dialogs and the default browser. Each shell (the window, the stdio bridge) implements it.
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace kestrava::app {

struct FileDialogOptions {
  std::string title;
  std::string filterName;
  std::string filterPattern;
  // The folder the dialog opens in, when it exists; empty: the dialog's own choice.
  std::string folder;
};

class ShellContext {
 public:
  virtual ~ShellContext() = default;
  virtual void emit(const std::string& event, const Json& data) = 0;
  // The chosen path, empty when cancelled, or the dialog's error.
  virtual Result<std::string> openFileDialog(const FileDialogOptions& options) = 0;
  // Where to save a new file, proposing `suggestedName` (the dialog asks before replacing a
  // file), empty when cancelled, or the dialog's error. Shells without one say so.
  virtual Result<std::string> saveFileDialog(const FileDialogOptions& /*options*/,
                                             const std::string& /*suggestedName*/) {
    return fail("this shell has no save dialog");
  }
  virtual void openURL(const std::string& url) = 0;
};

}  // namespace kestrava::app
