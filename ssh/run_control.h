#pragma once
// How every server command is run, in one place: the shell it runs in, the frame around its
// answer, its deadline and its cancelling.
//
// - One shell: the login shell of the account may be bash, dash, zsh, fish or tcsh, and it reads
//   the command line by its own rules. So the line we send holds nothing any of them reads
//   differently: it hands the real script, Base64-encoded, to /bin/sh, which then runs the
//   command in the C locale (a German or Vietnamese server gives the same readings).
// - A frame: banners, motd lines and chatty start-up files of the login shell print before our
//   script starts. The script prints a random marker with its process id first and the marker
//   again at the end; only what lies between is the command's answer.
// - Deadline and cancel: sshd makes each command's shell the leader of a session of its own, so
//   the process id in the frame names everything the command started. A command past its
//   deadline, or cancelled, has its channel closed and that whole session ended on the server.
#include <chrono>
#include <memory>
#include <string>

namespace kestrava::ssh {

class Channel;
class Client;

// How long a command may run. The default fits short reads and changes; callers pass longer
// ones for installs and shorter ones for status probes.
struct RunLimits {
  std::chrono::seconds deadline{120};
  // The user may cancel it from the tab (installs, updates, logs): RemoteCancel.
  bool cancellable = false;
};

inline constexpr RunLimits kProbeLimits{std::chrono::seconds(20), false};
inline constexpr RunLimits kServiceLimits{std::chrono::seconds(180), false};
inline constexpr RunLimits kLogLimits{std::chrono::seconds(60), true};
inline constexpr RunLimits kInstallLimits{std::chrono::minutes(20), true};

inline const std::string errCancelled = "đã hủy theo yêu cầu.";

// "quá thời gian cho phép (N giây), lệnh đã được dừng trên VPS."
std::string deadlineMessage(std::chrono::seconds deadline);

namespace runctl {

// A fresh random marker for one command.
std::string newMarker();
// The command line that runs `command` in /bin/sh under the C locale, framed by `marker`.
std::string wrapCommand(const std::string& command, const std::string& marker);

struct Framed {
  std::string output;  // between the frame's ends; the raw output when no frame was seen
  long pid = 0;        // the command's session on the server; 0 when not seen
};
Framed unframe(const std::string& raw, const std::string& marker);

// The command that ends every process of the server-side session `pid`.
std::string killCommand(long pid);

// Registers a running command so that cancelRunning can stop it; ends with the scope.
class Watch {
 public:
  Watch(const Client* client, Channel& channel, bool cancellable);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool cancelled() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// Cancels every cancellable command running on `client`; how many there were.
int cancelRunning(const Client* client);
// How many long operations (the cancellable ones: install, update, logs) run right now, on any
// connection: closing the window asks first while there are some.
int runningLong();

}  // namespace runctl
}  // namespace kestrava::ssh
