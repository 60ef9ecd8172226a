/*
 * Converts text between UTF-8 and UTF-16 by calling the Win32 converter twice, first to measure
 * and then to fill a string of exactly that size, and builds readable system errors on top of it.
 */
#include "platform/windows/win_text.h"

namespace kestrava::win {

std::wstring wide(std::string_view s) {
  // The Win32 call rejects a length of zero, so empty text returns early.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string systemMessage(DWORD code) {
  wchar_t* msg = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  // The system allocates the buffer and sets msg; it stays null when there is no text, which
  // leaves the bare number. LocalFree has to wait until narrow has copied the text.
  if (msg == nullptr) return "error " + std::to_string(code);
  std::string text = narrow(msg);
  LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace kestrava::win
