#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/layout.h"
#include "platform/windows/win_text.h"

namespace kestrava::layout {

// The UTF-16 environment, as UTF-8: getenv would give the ANSI code page's rendering, which
// loses a user folder such as C:\Users\Nguyễn.
std::string env(const char* name) {
  std::wstring key = win::wide(name);
  DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(key.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

std::string installDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    if (n < buf.size()) return files::dirName(win::narrow(std::wstring_view(buf.data(), n)));
    if (buf.size() >= 32768) return ".";
    buf.resize(buf.size() * 2);
  }
}

std::string localAppData() {
  for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
    if (auto v = env(name); !v.empty()) return v;
  }
  return ".";
}

}  // namespace kestrava::layout
