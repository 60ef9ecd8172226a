// kestrava-bridge: App behind the bound-method registry, spoken to over standard input/output.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/app.h"
#include "shell/stdio/stdio_shell.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  // App lives for the whole process and is never destroyed: calls may still hold it while the
  // process ends.
  auto* app = new kestrava::app::App();
  auto* shell = new kestrava::shell::StdioShell(*app);
  app->startup(shell);
  shell->serve(std::cin);
  std::fflush(stdout);
  _exit(0);
}
