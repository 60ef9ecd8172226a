#include <unistd.h>
#include <climits>
#include <cstdlib>

#include "platform/files.h"
#include "platform/layout.h"

namespace kestrava::layout {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string installDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  return files::dirName(std::string(buf, static_cast<size_t>(n)));
}

// LOCALAPPDATA and APPDATA come first, as on Windows; then the desktop's own per-user folder.
std::string localAppData() {
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "XDG_CONFIG_HOME"}) {
    if (auto v = env(name); !v.empty()) return v;
  }
  if (auto home = env("HOME"); !home.empty()) return files::joinPath(home, ".config");
  return ".";
}

}  // namespace kestrava::layout
