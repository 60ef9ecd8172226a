#pragma once
// A file written front to back in pieces, for data too large to hold in memory (downloads,
// unpacked executables): created or truncated, written, flushed to disk, closed. Errors read
// like "write <path>: <system reason>".
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"  // mode_t on every system
#include "platform/result.h"

namespace kestrava::files {

class StreamFile {
 public:
  // Creates or truncates the file. `mode` is the permission bits where the system has them.
  static Result<StreamFile> create(const std::string& path, mode_t mode);
  StreamFile(StreamFile&& other) noexcept;
  StreamFile& operator=(StreamFile&& other) noexcept;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  ~StreamFile();  // closes, ignoring errors

  Result<> write(std::string_view data);
  Result<> sync();  // the written bytes reach the disk
  Result<> close();

 private:
  StreamFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_ = -1;  // a descriptor, or a Win32 HANDLE
};

// Moves `from` over `to`, replacing it.
Result<> replaceFile(const std::string& from, const std::string& to);

}  // namespace kestrava::files
