#pragma once
// Notices a connection that died without a word: a laptop that slept, a Wi-Fi that changed, a
// cable pulled somewhere between us and the server. TCP alone may take minutes to give up, and
// the server of an idle connection says nothing, so after a quiet spell the I/O thread asks it
// for an answer (an SSH keep-alive request, which every server answers, if only to refuse it);
// when nothing at all has come back for a while, the connection counts as lost.
#include <chrono>
#include <cstdint>

namespace kestrava::ssh::detail {

class KeepAlive {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { None, Ping, Dead };

  // Silence after which the server is asked for an answer, and silence after which the
  // connection is given up: a live server answers in well under the difference even on a slow
  // link, and a dead one is noticed within half a minute.
  static constexpr std::chrono::seconds kPingAfter{10};
  static constexpr std::chrono::seconds kDeadAfter{25};
  // Asks again this often while the silence lasts: libssh sends a new request only once the
  // answer to the previous one has been taken in, which may take one more turn.
  static constexpr std::chrono::seconds kPingEvery{4};

  explicit KeepAlive(Clock::time_point now) : lastHeard_(now), lastPing_(now) {}

  // Called on every round of the I/O loop with the number of packets received so far.
  Action tick(Clock::time_point now, uint64_t packetsIn) {
    if (packetsIn != packetsIn_) {
      packetsIn_ = packetsIn;
      lastHeard_ = now;
    }
    if (now - lastHeard_ >= kDeadAfter) return Action::Dead;
    if (now - lastHeard_ >= kPingAfter && now - lastPing_ >= kPingEvery) {
      lastPing_ = now;
      return Action::Ping;
    }
    return Action::None;
  }

 private:
  Clock::time_point lastHeard_;
  Clock::time_point lastPing_;
  uint64_t packetsIn_ = 0;
};

}  // namespace kestrava::ssh::detail
