#pragma once
// Streams the engine package to disk, hashing it in the same pass and reporting progress.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace kestrava::resources {

inline constexpr int64_t kPackageLimit = int64_t{512} << 20;  // bytes read; the rest is ignored
inline constexpr std::chrono::milliseconds kDownloadTimeout{10 * 60 * 1000};
inline constexpr std::chrono::milliseconds kProgressInterval{140};
// Why a redirect away from https is not followed, for every request to the service.
inline constexpr const char* kRedirectRefused =
    "chuyển hướng sang liên kết không phải HTTPS bị từ chối";

using ProgressFn = std::function<void(int64_t downloaded, int64_t total)>;
using Clock = std::chrono::steady_clock;

// Counts the bytes of a body on their way to disk and reports the count: on the first chunk, at
// the end of the stream, and otherwise only when more than 140 ms passed since the last report,
// so a fast download does not flood the page.
class ProgressReader {
 public:
  ProgressReader(int64_t total, ProgressFn emit,
                 std::function<Clock::time_point()> now = Clock::now);
  // One read of `n` bytes; `endOfStream` when it is the read that found the end of the body.
  void onRead(size_t n, bool endOfStream);
  int64_t read() const { return read_; }

 private:
  int64_t total_;
  int64_t read_ = 0;
  std::optional<Clock::time_point> last_;
  ProgressFn emit_;
  std::function<Clock::time_point()> now_;
};

struct DownloadOptions {
  std::chrono::milliseconds timeout = kDownloadTimeout;  // the whole exchange, body included
  int64_t limit = kPackageLimit;
};

// GET the URL (redirects to https only) into `dest` (created or truncated), hashing what is
// written, and flush it to disk. The expected total for progress is `expectedSize` when it is 1
// or more, else the declared length when positive, else `expectedSize` as it is. Returns the
// SHA-256 of the written bytes as 64 lower-case hex digits. A status other than 200 fails with
// "HTTP <status> khi tải". The caller removes `dest` on failure.
Result<std::string> downloadTo(const std::string& url, const std::string& dest,
                               int64_t expectedSize, const ProgressFn& emit,
                               const DownloadOptions& options = {});

}  // namespace kestrava::resources
