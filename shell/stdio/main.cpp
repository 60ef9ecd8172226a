// kestrava-bridge: App behind the bound-method registry, spoken to over standard input/output.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <iostream>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/app.h"
#include "shell/stdio/stdio_shell.h"

int main() {
#ifdef _WIN32
  // The protocol is one JSON object per "\n"-ended line: text mode would end each with CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);
#endif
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
