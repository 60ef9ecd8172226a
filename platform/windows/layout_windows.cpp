#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/layout.h"

namespace kestrava::layout {

std::string installDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".";
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string path(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), path.data(), len, nullptr, nullptr);
  return files::dirName(path);
}

std::string localAppData() {
  for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
    if (auto v = env(name); !v.empty()) return v;
  }
  return ".";
}

}  // namespace kestrava::layout
