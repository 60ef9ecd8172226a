// Win32 form of the streamed file: the permission bits are left to the folder's ACL, as for the
// other file helpers.
#include <windows.h>

#include <utility>

#include "platform/stream_file.h"
#include "platform/windows/win_text.h"

namespace kestrava::files {
namespace {

using win::wide;

std::string lastError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + win::systemMessage(GetLastError());
}

HANDLE handleOf(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

Result<StreamFile> StreamFile::create(const std::string& path, mode_t /*mode*/) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return StreamFile(path, reinterpret_cast<intptr_t>(h));
}

Result<> StreamFile::write(std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(handleOf(handle_), data.data(), chunk, &written, nullptr) || written == 0) {
      return fail(lastError("write", path_));
    }
    data.remove_prefix(written);
  }
  return {};
}

Result<> StreamFile::sync() {
  if (!FlushFileBuffers(handleOf(handle_))) return fail(lastError("sync", path_));
  return {};
}

Result<> StreamFile::close() {
  intptr_t h = std::exchange(handle_, -1);
  if (h != -1 && !CloseHandle(handleOf(h))) return fail(lastError("close", path_));
  return {};
}

Result<> replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(lastError("rename", from));
  }
  return {};
}

}  // namespace kestrava::files
