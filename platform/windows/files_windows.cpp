// File helpers on Win32. Permission bits have no direct equivalent: files under the per-user
// folder already inherit an ACL that only the user (and administrators) can read.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/windows/win_text.h"

namespace kestrava::files {
namespace {

using win::wide;

std::string lastError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + win::systemMessage(GetLastError());
}

}  // namespace

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
  if (!in) return fail("open " + path + ": cannot read the file");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Result<> makeDirs(const std::string& path, mode_t /*mode*/) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(wide(path)), ec);
  if (ec) return fail("mkdir " + path + ": " + ec.message());
  return {};
}

Result<> writeFileAtomic(const std::string& path, const std::string& content, mode_t /*mode*/) {
  std::wstring target = wide(path);
  std::wstring tmp = target + L".tmp";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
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
  if (!MoveFileExW(tmp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

std::string absolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(win::wide(path)), ec);
  return ec ? path : win::narrow(abs.wstring());
}

std::string dirName(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string baseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace kestrava::files
