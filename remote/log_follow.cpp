#include "remote/log_follow.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <utility>

#include "remote/service.h"
#include "ssh/runner.h"

namespace kestrava::remote {

using ssh::failResult;
using ssh::okResult;
using ssh::SSHResult;

namespace {

const char* kFailPrefix = "Không theo dõi được log: ";
const char* kLinkLost = "Đã dừng theo dõi log: mất kết nối tới VPS.";
const char* kReaderEnded = "Đã dừng theo dõi log: lệnh đọc nhật ký trên VPS đã kết thúc.";

// Privileged the way the runner does it (ssh/runner.h), except that the channel stays open: the
// follow runs until its input ends. With a sudo password, the password is the first line of
// that input (sudo reads it up to the line break and leaves the rest to the command).
std::string privileged(ssh::privMode mode, const std::string& script) {
  const std::string body = ssh::shSingleQuote("exec 2>&1\n" + script);
  switch (mode) {
    case ssh::privSudoNoPassword:
      return "sudo -n bash -c " + body + " 2>/dev/null";
    case ssh::privSudoPassword:
      return "sudo -S -p '' bash -c " + body + " 2>/dev/null";
    default:
      return script;  // root as is; an account without rights sees what it may see
  }
}

}  // namespace

bool followableUnit(const std::string& unit) {
  return unit == "kestrava" || unit == "kestrava-updater";
}

// --all: otherwise journalctl prints "[10B blob data]" instead of a line that holds a byte that
// is not UTF-8 or a control character (a colour code), and the user loses that line.
std::string followScript(const std::string& unit, int lines) {
  return "journalctl -u " + unit + " -n " + std::to_string(logLineCount(lines)) +
         " -f --no-pager --all -o short-iso 2>&1 & p=$!; cat >/dev/null; kill $p 2>/dev/null; wait "
         "$p";
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& out) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    size_t room = kMaxLine - partial_.size();
    if (nl == std::string_view::npos && bytes.size() < room) {
      partial_.append(bytes);
      return;
    }
    if (nl == std::string_view::npos || nl > room) {
      // A line without end in sight: hand on what fills the limit, keep reading.
      partial_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
      out(std::exchange(partial_, std::string()));
      continue;
    }
    partial_.append(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    out(std::exchange(partial_, std::string()));
  }
}

std::string LineSplitter::finish() {
  return std::exchange(partial_, std::string());
}

struct LogFollower::Run {
  std::unique_ptr<ssh::Channel> ch;
  std::atomic<bool> stopped{false};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

LogFollower::~LogFollower() {
  stop();
}

SSHResult LogFollower::start(ssh::sshSession& s, const std::string& unit, int lines,
                             FollowSinks sinks) {
  if (!followableUnit(unit)) {
    return failResult("Chỉ theo dõi được nhật ký của kestrava hoặc kestrava-updater.");
  }
  auto ctx = ssh::privCtx(s);
  if (!ctx.client) return failResult(kFailPrefix + ssh::errNotConnected);
  const std::string command = privileged(ctx.mode, followScript(unit, lines));

  std::lock_guard lock(mu_);
  end(std::exchange(run_, nullptr));
  auto ch = ctx.client->exec(command);
  if (!ch) return failResult(kFailPrefix + ch.error());
  if (ctx.mode == ssh::privSudoPassword) {
    if (auto w = (*ch)->write(ctx.password + "\n"); !w) return failResult(kFailPrefix + w.error());
  }
  auto run = std::make_shared<Run>();
  run->ch = std::move(*ch);
  run_ = run;
  std::thread([run, sinks = std::move(sinks)] { pump(run, sinks); }).detach();
  return okResult("Đang theo dõi log trực tiếp.");
}

SSHResult LogFollower::stop() {
  std::lock_guard lock(mu_);
  end(std::exchange(run_, nullptr));
  return okResult("Đã dừng theo dõi log.");
}

// Closing the channel ends the server's journalctl (its shell sees the end of its input) and
// wakes the reading thread, which is waited for so that nothing of this follow comes later.
void LogFollower::end(const std::shared_ptr<Run>& run) {
  if (!run) return;
  run->stopped = true;
  run->ch->close();
  std::unique_lock lock(run->mu);
  run->cv.wait(lock, [&] { return run->done; });
}

void LogFollower::pump(const std::shared_ptr<Run>& run, const FollowSinks& sinks) {
  LineSplitter split;
  auto deliver = [&](const std::string& line) {
    if (!run->stopped && sinks.line) sinks.line(line);
  };
  const char* why = kReaderEnded;
  for (;;) {
    auto chunk = run->ch->read();
    if (!chunk) {
      why = kLinkLost;
      break;
    }
    if (chunk->empty()) break;
    split.feed(*chunk, deliver);
  }
  if (auto rest = split.finish(); !rest.empty()) deliver(rest);
  if (!run->stopped && sinks.ended) sinks.ended(why);
  run->ch->close();
  {
    std::lock_guard lock(run->mu);
    run->done = true;
  }
  run->cv.notify_all();
}

}  // namespace kestrava::remote
