// kestrava-manager.exe: the desktop window on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "shell/webview2/webview2_shell.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // App and the shell live for the whole process and are never destroyed: calls still running
  // on their threads may hold them while the process ends.
  auto* app = new kestrava::app::App();
  auto* shell = new kestrava::shell::WebView2Shell(*app);
  if (auto run = shell->run(); !run) std::fprintf(stderr, "Error: %s\n", run.error().c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  // Closing the window ends the process at once; an engine started by the manager runs on.
  std::_Exit(0);
}
