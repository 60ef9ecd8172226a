#include "ssh/pty_chat.h"

#include <algorithm>

#include "platform/text.h"

namespace kestrava::ssh {

namespace {

constexpr size_t kReadChunk = 4096;

}  // namespace

void ptyChat::append(std::string_view bytes) {
  MutexLock lock(mu_);
  buf_.append(bytes);
}

void ptyChat::finish(std::optional<int> exitStatus) {
  MutexLock lock(mu_);
  ended_ = true;
  exit_ = exitStatus;
}

std::optional<int> ptyChat::exitStatus() const {
  MutexLock lock(mu_);
  return exit_;
}

std::string ptyChat::text() const {
  MutexLock lock(mu_);
  return buf_;
}

Result<> ptyChat::send(std::string_view text) {
  return in_(text);
}

int ptyChat::waitFor(size_t& cursor, std::chrono::milliseconds limit,
                     const std::vector<std::string>& phrases) const {
  std::vector<std::string> wanted;
  wanted.reserve(phrases.size());
  for (const auto& p : phrases) wanted.push_back(text::lowerAscii(p));
  auto now = std::chrono::steady_clock::now();
  auto deadline = now + limit;
  size_t seenSize = std::string::npos;
  auto lastGrowth = now;
  for (;;) {
    bool ended = false;
    std::string all;
    {
      MutexLock lock(mu_);
      all = buf_;
      ended = ended_;
    }
    now = std::chrono::steady_clock::now();
    if (all.size() != seenSize) {
      seenSize = all.size();
      lastGrowth = now;
    }
    if (cursor < all.size()) {
      std::string rest = text::lowerAscii(std::string_view(all).substr(cursor));
      int best = -1;
      size_t bestPos = std::string::npos;
      for (size_t i = 0; i < wanted.size(); ++i) {
        size_t pos = rest.find(wanted[i]);
        if (pos < bestPos) {
          bestPos = pos;
          best = static_cast<int>(i);
        }
      }
      if (best >= 0) {
        cursor += bestPos + wanted[static_cast<size_t>(best)].size();
        return best;
      }
      // A prompt of its own begins on a line of its own: what is left of a prompt whose words
      // matched before does not count again.
      auto last = rest.find_last_not_of(" \t");
      if (last != std::string::npos && rest[last] == ':' && rest.find('\n') < last &&
          now - lastGrowth >= kPromptQuiet) {
        cursor = all.size();
        return kBarePrompt;
      }
    }
    if (ended) return kEnded;
    if (now >= deadline) return kTimedOut;
    std::this_thread::sleep_for(kPollInterval);
  }
}

PtyRequest chatTerminal() {
  return PtyRequest{.term = "xterm", .rows = 80, .cols = 40};
}

Result<std::unique_ptr<PtyShell>> PtyShell::open(Client& client) {
  auto channel = client.shell(chatTerminal());
  if (!channel) return fail(channel.error());
  return std::unique_ptr<PtyShell>(new PtyShell(std::move(*channel)));
}

// A pseudo-terminal merges standard output and standard error into one stream, which the channel
// delivers in arrival order: one reader sees everything.
PtyShell::PtyShell(std::unique_ptr<Channel> channel)
    : channel_(std::move(channel)),
      chat_([ch = channel_.get()](std::string_view s) { return ch->write(s); }) {
  reader_ = std::thread([this] {
    for (;;) {
      auto part = channel_->read(kReadChunk);
      if (!part || part->empty()) break;
      chat_.append(*part);
    }
    auto status = channel_->wait();
    chat_.finish(status ? std::optional<int>(*status) : std::nullopt);
  });
}

PtyShell::~PtyShell() {
  channel_->close();
  reader_.join();
}

}  // namespace kestrava::ssh
