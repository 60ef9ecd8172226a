#include "resources/download.h"

#include <memory>

#include "platform/http_client.h"
#include "platform/sha256.h"
#include "platform/stream_file.h"

namespace kestrava::resources {

ProgressReader::ProgressReader(int64_t total, ProgressFn emit,
                               std::function<Clock::time_point()> now)
    : total_(total), emit_(std::move(emit)), now_(std::move(now)) {}

void ProgressReader::onRead(size_t n, bool endOfStream) {
  read_ += static_cast<int64_t>(n);
  if (!emit_) return;
  Clock::time_point t = now_();
  if (!endOfStream && last_ && t - *last_ <= kProgressInterval) return;
  last_ = t;
  emit_(read_, total_);
}

Result<std::string> downloadTo(const std::string& url, const std::string& dest,
                               int64_t expectedSize, const ProgressFn& emit,
                               const DownloadOptions& options) {
  http::ClientOptions co;
  co.timeout = options.timeout;
  co.httpsOnlyRedirects = true;
  co.redirectRefusedText = kRedirectRefused;
  http::Client client(co);

  std::optional<files::StreamFile> file;
  auto digest = sha256::Hasher::create();
  if (!digest) return fail(digest.error());
  std::unique_ptr<ProgressReader> progress;
  int64_t written = 0;
  bool capped = false;  // the limit was reached: the rest of the body is not read
  std::string failure;

  http::StreamHandlers h;
  h.onResponse = [&](long status, std::optional<int64_t> declared) {
    if (status != 200) {
      failure = "HTTP " + std::to_string(status) + " khi tải";
      return false;
    }
    int64_t total = expectedSize;
    if (expectedSize < 1 && declared && *declared > 0) total = *declared;
    auto created = files::StreamFile::create(dest, 0666);
    if (!created) {
      failure = created.error();
      return false;
    }
    file = std::move(*created);
    progress = std::make_unique<ProgressReader>(total, emit);
    return true;
  };
  h.onData = [&](std::string_view chunk) {
    if (static_cast<int64_t>(chunk.size()) >= options.limit - written) {
      chunk = chunk.substr(0, static_cast<size_t>(options.limit - written));
      capped = true;
    }
    if (!chunk.empty()) {
      if (auto w = file->write(chunk); !w) {
        failure = w.error();
        return false;
      }
      digest->update(chunk);
      written += static_cast<int64_t>(chunk.size());
    }
    progress->onRead(chunk.size(), capped);
    return !capped;
  };
  h.abortReason = [&] { return failure; };

  auto result = client.stream(url, h);
  if (!result && !capped) return fail(result.error());
  if (!progress || !file) return fail("no response from " + url);
  if (!capped) progress->onRead(0, true);
  if (auto r = file->sync(); !r) return fail(r.error());
  if (auto r = file->close(); !r) return fail(r.error());
  return digest->finishHex();
}

}  // namespace kestrava::resources
