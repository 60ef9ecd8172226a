#pragma once
// Following a journal on the server live: the last lines, then each new line as the server
// writes it, until the user stops, follows another journal, or the connection goes.
//
// It takes one SSH channel running `journalctl -f` and reads it as data arrives, on a thread of
// its own; nothing polls. The lines go to callbacks, so this module knows nothing of the page.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

// Event names the App emits for a follow: one line ({unit, line}), and the end of a follow that
// ended by itself ({unit, message}).
inline constexpr const char* kLogEvent = "remote:log";
inline constexpr const char* kLogEndEvent = "remote:log-end";

// The journals that may be followed: the service's and the updater's. Nothing else ever reaches
// the command line.
bool followableUnit(const std::string& unit);

// What runs on the server for a follow (as the login account; wrapped in sudo by the caller
// when the account can). journalctl runs in the background and the shell waits on its standard
// input: when the channel closes that input ends and journalctl is killed (and reaped), so a
// quiet journal cannot leave it running until it next writes. `unit` must be followable.
std::string followScript(const std::string& unit, int lines);

// Cuts a byte stream into lines at "\n" (a "\r" before it goes too). An unfinished line waits
// for the rest; one longer than kMaxLine is passed on in pieces so memory stays bounded.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;
  void feed(std::string_view bytes, const std::function<void(std::string)>& out);
  // The unfinished line at the end of the stream, if any.
  std::string finish();

 private:
  std::string partial_;
};

struct FollowSinks {
  std::function<void(const std::string& line)> line;
  // The follow ended by itself (journalctl ended, the connection closed or died), with a text for
  // the user. Never called for a follow that stop() or a new start() ended.
  std::function<void(const std::string& message)> ended;
};

// One follow at a time: starting another replaces the running one, which is what a user who
// switches from one journal to the other expects.
class LogFollower {
 public:
  LogFollower() = default;
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Bound method RemoteLogsFollow. Answers once the channel is open; lines then arrive through
  // `sinks` from the follow's own thread. `lines` is bounded as for RemoteLogs.
  ssh::SSHResult start(ssh::sshSession& s, const std::string& unit, int lines, FollowSinks sinks);
  // Bound method RemoteLogsStop. Once it returns no more lines of the stopped follow arrive, and
  // the server's journalctl has been told to end.
  ssh::SSHResult stop();

 private:
  struct Run;
  static void pump(const std::shared_ptr<Run>& run, const FollowSinks& sinks);
  static void end(const std::shared_ptr<Run>& run);

  std::mutex mu_;  // serialises start and stop; held while a stopped follow winds down
  std::shared_ptr<Run> run_;
};

}  // namespace kestrava::remote
