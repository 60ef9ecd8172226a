#pragma once
// One SSH connection that many threads use at once.
//
// libssh sessions must not be touched from several threads, yet the product runs status probes,
// installs, tunnel relays and a terminal dialog side by side on one connection. So each Client
// owns one I/O thread that alone drives the libssh session; every other thread hands it
// requests and gets back Channel objects whose calls block and are thread-safe. The handshake
// and the login happen on the caller's thread before that I/O thread starts.
//
// Session channels (commands, terminals) beyond the server's usual per-connection limit wait in
// a queue instead of failing; TCP streams do not count against it. Closing the client, or the
// connection dropping, fails every pending and future call promptly.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/tcp.h"

namespace kestrava::ssh {

struct LoginKey;  // ssh/key_auth.h

struct KbdPrompt {
  std::string text;
  bool echo = false;
};

struct DialOptions {
  std::string address;  // "host:port" or "[v6]:port"
  std::string user;
  // Login methods in the order they are tried; each only when the server offers it.
  bool keyboardInteractive = false;
  bool password = false;
  bool passwordFirst = false;  // try password before keyboard-interactive
  std::string passwordText;
  // Public-key login, tried before the password methods: this key, or the SSH agent's keys.
  std::shared_ptr<const LoginKey> key;
  bool agent = false;
  // When set, receives the names of the login methods the server offers to this user.
  std::vector<std::string>* offeredOut = nullptr;
  // Answers one keyboard-interactive round; an error aborts the whole login with that error.
  std::function<Result<std::vector<std::string>>(const std::vector<KbdPrompt>&)> answer;
  // Judges the server's key by its SHA-256 fingerprint; an error ends the handshake with it.
  std::function<Result<>(const std::string& fingerprint)> hostKeyCheck;
  std::chrono::milliseconds connectLimit{12000};
  // Bounds the handshake and login once the TCP connection stands.
  std::chrono::milliseconds handshakeLimit{30000};
};

enum class DialFailure { Other, Timeout, Refused, HostKeyRejected, Authentication };

// Why a dial failed: the kind for callers to act on, the text for people.
struct DialError {
  DialFailure kind = DialFailure::Other;
  std::string text;
};

namespace detail {
struct ClientCore;
struct ChannelState;
}  // namespace detail

// A channel of a Client. All calls may come from any thread.
class Channel {
 public:
  Channel(std::shared_ptr<detail::ClientCore> core, std::shared_ptr<detail::ChannelState> st);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Up to `max` bytes of what the server sent (standard output and standard error together, in
  // arrival order). Blocks until data arrives; empty at the end of the stream; an error when the
  // channel or the connection failed.
  Result<std::string> read(size_t max = 65536);
  // Queues the bytes for the server; blocks while too much is queued, never for the window.
  Result<> write(std::string_view data);
  // Tells the server that no more input comes (after everything queued has gone out).
  Result<> closeWrite();
  // Waits until the server has closed the channel; the command's exit status, or an error when
  // it ended by a signal or without a status, or the connection failed.
  Result<int> wait();
  // Everything received until the channel closed, then its exit status as `wait` reports it.
  std::pair<std::string, Result<int>> collect();
  // As collect, but gives up at `deadline` with what arrived so far and kDeadlineExceeded.
  std::pair<std::string, Result<int>> collect(std::chrono::steady_clock::time_point deadline);
  static constexpr const char* kDeadlineExceeded = "ssh: command deadline exceeded";
  // Closes the channel; pending reads and writes end.
  void close();

 private:
  std::shared_ptr<detail::ClientCore> core_;
  std::shared_ptr<detail::ChannelState> st_;
};

struct PtyRequest {
  std::string term = "xterm";
  int rows = 80;
  int cols = 40;
};

class Client {
 public:
  // Connects, checks the host key and logs in. The fingerprint of the server's key is also
  // given on failure once the handshake got that far (`fingerprintOut`).
  static tl::expected<std::shared_ptr<Client>, DialError> dial(
      const DialOptions& options, std::string* fingerprintOut = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs a command (no terminal); stdin, combined output and exit status through the channel.
  Result<std::unique_ptr<Channel>> exec(const std::string& command);
  // A pseudo-terminal with the login shell. libssh 0.10 sends no terminal modes.
  Result<std::unique_ptr<Channel>> shell(const PtyRequest& pty);
  // A TCP stream to host:port as seen from the server.
  Result<std::unique_ptr<Channel>> directTcpip(const std::string& host, int port);
  // Relays a local connection to host:port as seen from the server, on the connection's own I/O
  // thread (no thread per connection). Returns at once; the local socket is closed when the
  // stream cannot be opened, when either side has closed it, or when the connection ends. An end
  // of input from one side is passed on to the other, so a half-closing client still gets its
  // answer.
  Result<> relay(const std::string& host, int port, tcp::Socket local);

  // Ends the connection; every waiting call fails at once. Safe to call more than once.
  void close();
  bool closed() const;
  // `fn` is called once, on the connection's own I/O thread, when the connection ends by itself
  // (the server or the network dropped it, or it stopped answering keep-alives), never after
  // close(). It must return quickly and must not close or destroy this client. A connection
  // that has already dropped calls it at once, on the caller's thread.
  void onLost(std::function<void(const std::string& why)> fn);

  // How many session channels may be open at once (the server's MaxSessions default).
  static constexpr int kSessionLimit = 10;
  // The name of the connection's I/O thread where the system shows thread names (15 characters
  // at most on Linux).
  static constexpr const char* kIoThreadName = "kestrava-ssh-io";

 private:
  explicit Client(std::shared_ptr<detail::ClientCore> core);
  std::shared_ptr<detail::ClientCore> core_;
};

// "SHA256:" and the unpadded Base64 of the key's SHA-256, as ssh-keygen -l prints it.
std::string fingerprintOf(const unsigned char* hash, size_t len);

}  // namespace kestrava::ssh
