// A child process for the Windows platform tests. Modes:
//   report FILE ARG...   writes its argument list (one per line, UTF-8) and "console yes|no" to
//   FILE sleep                waits forever parent FILE          starts "sleep" as its own child,
//   writes that child's number to FILE, waits tool CODE            prints to standard output and
//   standard error, ends with status CODE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

void writeAtomically(const wchar_t* path, const std::string& text) {
  std::wstring tmp = std::wstring(path) + L".part";
  {
    std::ofstream out(std::filesystem::path(tmp), std::ios::binary);
    out << text;
  }
  MoveFileExW(tmp.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"report" && argc > 2) {
    std::string text;
    for (int i = 3; i < argc; ++i) text += utf8(argv[i]) + "\n";
    text += std::string("console ") + (GetConsoleWindow() != nullptr ? "yes" : "no") + "\n";
    writeAtomically(argv[2], text);
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(INFINITE);
  }
  if (mode == L"parent" && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
      return 3;
    }
    writeAtomically(argv[2], std::to_string(pi.dwProcessId));
    Sleep(INFINITE);
  }
  if (mode == L"tool" && argc > 2) {
    std::fputs("to stdout\n", stdout);
    std::fflush(stdout);
    std::fputs("to stderr\n", stderr);
    std::fflush(stderr);
    return std::wcstol(argv[2], nullptr, 10);
  }
  return 2;
}
