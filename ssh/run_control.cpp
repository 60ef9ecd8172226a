#include "ssh/run_control.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <vector>

#include "platform/base64.h"
#include "ssh/client.h"

namespace kestrava::ssh {

std::string deadlineMessage(std::chrono::seconds deadline) {
  return "quá thời gian cho phép (" + std::to_string(deadline.count()) +
         " giây), lệnh đã được dừng trên VPS.";
}

namespace runctl {

std::string newMarker() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  static const char* hex = "0123456789abcdef";
  std::string m = "KSTRV";
  for (int i = 0; i < 20; ++i) m += hex[gen() % 16];
  return m;
}

// The outer line contains only letters, digits, blanks and ' " $ ( ) | % + / =: every shell
// we know of passes it on to exec unchanged (fish and tcsh too, which treat backslashes and
// line breaks inside quotes in their own ways). The command runs in a subshell, so an exit in
// it still leaves the end of the frame to print; its status is the wrapper's. Its standard error
// joins its standard output inside, so that nothing it writes can arrive after the end marker.
std::string wrapCommand(const std::string& command, const std::string& marker) {
  std::string script = "exec 2>&1\nprintf '%s\\n' " + marker + ":$$\n" +
                       "LC_ALL=C\nexport LC_ALL\n(\n" + command +
                       "\n)\n"
                       "kestrava_status=$?\n"
                       "printf '%s' " +
                       marker +
                       ":end\n"
                       "exit $kestrava_status\n";
  return "exec /bin/sh -c 'eval \"$(printf %s " + base64::encode(script) + " | base64 -d)\"'";
}

Framed unframe(const std::string& raw, const std::string& marker) {
  Framed f;
  std::string head = marker + ":";
  size_t begin = raw.find(head);
  if (begin == std::string::npos) {
    f.output = raw;
    return f;
  }
  size_t line = raw.find('\n', begin);
  if (line == std::string::npos) return f;
  std::string pid = raw.substr(begin + head.size(), line - begin - head.size());
  if (!pid.empty() && pid.size() < 10 &&
      std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    f.pid = std::stol(pid);
  }
  size_t end = raw.rfind(marker + ":end");
  if (end == std::string::npos || end < line) end = raw.size();
  f.output = raw.substr(line + 1, end - line - 1);
  return f;
}

// Politely first, so that an installer can remove its temporary files; then for good. pkill
// finds what left the process group; kill covers servers without pkill.
std::string killCommand(long pid) {
  std::string p = std::to_string(pid);
  return "kill -TERM -- -" + p + " 2>/dev/null; pkill -TERM -s " + p +
         " 2>/dev/null; sleep 1; kill -KILL -- -" + p + " 2>/dev/null; pkill -KILL -s " + p +
         " 2>/dev/null; true";
}

struct Watch::Entry {
  const Client* client = nullptr;
  Channel* channel = nullptr;
  std::atomic<bool> cancelled{false};
};

namespace {

std::mutex gMu;
std::vector<std::shared_ptr<Watch::Entry>>& running() {
  static auto* list = new std::vector<std::shared_ptr<Watch::Entry>>();  // outlives every thread
  return *list;
}

}  // namespace

Watch::Watch(const Client* client, Channel& channel, bool cancellable) {
  if (!cancellable) return;
  entry_ = std::make_shared<Entry>();
  entry_->client = client;
  entry_->channel = &channel;
  std::lock_guard lock(gMu);
  running().push_back(entry_);
}

Watch::~Watch() {
  if (!entry_) return;
  std::lock_guard lock(gMu);
  auto& list = running();
  list.erase(std::remove(list.begin(), list.end(), entry_), list.end());
}

bool Watch::cancelled() const {
  return entry_ && entry_->cancelled.load();
}

int cancelRunning(const Client* client) {
  std::lock_guard lock(gMu);
  int n = 0;
  for (auto& e : running()) {
    if (e->client != client || e->cancelled.exchange(true)) continue;
    e->channel->close();  // the runner's wait ends; it then stops the command on the server
    ++n;
  }
  return n;
}

int runningLong() {
  std::lock_guard lock(gMu);
  return static_cast<int>(running().size());
}

}  // namespace runctl
}  // namespace kestrava::ssh
