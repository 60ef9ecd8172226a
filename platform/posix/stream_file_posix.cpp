#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/stream_file.h"

namespace kestrava::files {
namespace {

std::string osError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

Result<StreamFile> StreamFile::create(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(osError("open", path));
  return StreamFile(path, fd);
}

Result<> StreamFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(osError("write", path_));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<> StreamFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return fail(osError("sync", path_));
  return {};
}

Result<> StreamFile::close() {
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd >= 0 && ::close(fd) != 0) return fail(osError("close", path_));
  return {};
}

Result<> replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(osError("rename", from));
  return {};
}

}  // namespace kestrava::files
