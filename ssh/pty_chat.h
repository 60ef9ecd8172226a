#pragma once
// A conversation with a program on a pseudo-terminal of the server: everything the terminal
// prints collects in one buffer that the caller searches for the next prompt, and what the
// caller types goes to the terminal's input.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/result.h"
#include "ssh/client.h"

namespace kestrava::ssh {

class ptyChat {
 public:
  using Writer = std::function<Result<>(std::string_view)>;
  explicit ptyChat(Writer in) : in_(std::move(in)) {}

  void append(std::string_view bytes);
  // The terminal has closed; `exitStatus` is what ran on it ended with, when the server said.
  void finish(std::optional<int> exitStatus);
  // A copy of everything received so far.
  std::string text() const;
  Result<> send(std::string_view text);
  std::optional<int> exitStatus() const;

  // Waits until one of `phrases` (case-insensitive) appears after `cursor` and returns its index;
  // kTimedOut once `limit` has passed without one. The phrase that starts first
  // wins, the earlier in the list on a tie; the cursor moves just past it, so text that came
  // with it is still there for the next wait.
  //
  // The phrases are English, and sshd runs the forced passwd in the server's own locale, which
  // the client cannot change (it ignores the command and the environment sent for that session).
  // So two answers do without words: kBarePrompt when the text after the cursor ends in a line
  // of its own that ends in a colon, and nothing more has come for kPromptQuiet (the cursor then
  // moves to its end), and kEnded
  // once the terminal has closed without a phrase (exitStatus() then tells how it went).
  int waitFor(size_t& cursor, std::chrono::milliseconds limit,
              const std::vector<std::string>& phrases) const;

  static constexpr int kBarePrompt = -1;
  static constexpr int kEnded = -2;
  static constexpr int kTimedOut = -3;
  static constexpr auto kPollInterval = std::chrono::milliseconds(120);
  static constexpr auto kPromptQuiet = std::chrono::milliseconds(600);

 private:
  mutable Mutex mu_;
  std::string buf_ GUARDED_BY(mu_);
  bool ended_ GUARDED_BY(mu_) = false;
  std::optional<int> exit_ GUARDED_BY(mu_);
  Writer in_;
};

// The terminal that the expiry probe and the password dialog ask for. libssh 0.10 cannot send
// terminal modes, so the server's default (echo on) stands: passwd turns echo off at its own
// prompts, and nothing is typed before a prompt has shown.
PtyRequest chatTerminal();

// The login shell on a pseudo-terminal of a client, with a reader that appends all it prints to
// a ptyChat. Gone with its owner: the channel is closed and the reader has ended.
class PtyShell {
 public:
  static Result<std::unique_ptr<PtyShell>> open(Client& client);
  ~PtyShell();
  PtyShell(const PtyShell&) = delete;
  PtyShell& operator=(const PtyShell&) = delete;

  ptyChat& chat() { return chat_; }

 private:
  explicit PtyShell(std::unique_ptr<Channel> channel);

  std::unique_ptr<Channel> channel_;
  ptyChat chat_;
  std::thread reader_;
};

}  // namespace kestrava::ssh
