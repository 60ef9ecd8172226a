// kestrava-manager: the desktop window.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "app/app.h"
#include "platform/layout.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // App and the shell live for the whole process and are never destroyed: calls still running
  // on their threads may hold them while the process ends.
  auto* app = new kestrava::app::App();
  kestrava::shell::GtkShellOptions options;
  options.automation = kestrava::layout::env("KESTRAVA_AUTOMATION") == "1";
  options.reportFirstPaint = kestrava::layout::env("KESTRAVA_REPORT_FIRST_PAINT") == "1";
  auto* shell = new kestrava::shell::GtkShell(*app, options);
  if (auto run = shell->run(); !run) std::fprintf(stderr, "Error: %s\n", run.error().c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  // Closing the window ends the process at once; an engine started by the manager runs on.
  _exit(0);
}
