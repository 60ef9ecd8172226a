// File helpers on Win32. Permission bits have no direct equivalent: files under the per-user
// folder already inherit an ACL that only the user (and administrators) can read.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/file_paths_system.h"
#include "platform/files.h"
#include "platform/windows/win_text.h"

namespace kestrava::files {
namespace {

using win::wide;

std::string lastError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + win::systemMessage(GetLastError());
}

// A temporary file of this writer alone, in the target's folder: two writers of the same file
// must never share one, or the first rename could put the other's half-written bytes in place.
HANDLE createUniqueTemp(const std::wstring& target, std::wstring& tmp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

// Replacing fails while another program holds the target open without sharing deletion (a
// virus scanner, an editor); such holds are brief, so try again for a moment.
bool replaceWithRetry(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    DWORD err = GetLastError();
    if (attempt >= 200 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) {
      SetLastError(err);
      return false;
    }
    Sleep(10);
  }
}

}  // namespace

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// FILE_SHARE_DELETE lets a writer rename a new version over the file while it is being read.
Result<std::string> readFile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  std::string out;
  char buf[65536];
  DWORD got = 0;
  BOOL ok = TRUE;
  while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0) out.append(buf, got);
  std::string err = ok ? "" : lastError("read", path);
  CloseHandle(h);
  if (!ok) return fail(err);
  return out;
}

Result<> makeDirs(const std::string& path, mode_t /*mode*/) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(wide(path)), ec);
  if (ec) return fail("mkdir " + path + ": " + ec.message());
  return {};
}

Result<> writeFileAtomic(const std::string& path, const std::string& content, mode_t /*mode*/) {
  sweepStaleTemps(path);
  std::wstring target = wide(path);
  std::wstring tmp;
  HANDLE h = createUniqueTemp(target, tmp);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  DWORD written = 0;
  BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(h);
  std::string err = ok ? "" : lastError("write", path);
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(tmp.c_str());
    return fail(err);
  }
  if (!replaceWithRetry(tmp, target)) {
    err = lastError("rename", path);
    DeleteFileW(tmp.c_str());
    return fail(err);
  }
  return {};
}

Result<> removeFile(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return fail(lastError("remove", path));
  }
  return {};
}

// Through UTF-16: a narrow std::filesystem::path would read the text in the ANSI code page.
std::filesystem::path toPath(const std::string& text) {
  return std::filesystem::path(wide(text));
}

std::string fromPath(const std::filesystem::path& path) {
  return win::narrow(path.wstring());
}

}  // namespace kestrava::files
