// The parts of the streamed file that are the same on every system; the system's own calls are
// in platform/posix/stream_file_posix.cpp and platform/windows/stream_file_windows.cpp.
#include "platform/stream_file.h"

namespace kestrava::files {

StreamFile::StreamFile(StreamFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

StreamFile::~StreamFile() {
  (void)close();
}

}  // namespace kestrava::files
