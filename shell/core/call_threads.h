#pragma once
// Threads for calls from the page. Every call runs on a thread of its own, so calls overlap
// freely and a slow one holds up nothing; a thread whose call has finished waits a while for
// the next call instead of ending, which spares each call the cost of starting a thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrava::shell {

class CallThreads {
 public:
  // Runs task on a thread that runs nothing else meanwhile: an idle one, or a new one.
  void run(std::function<void()> task);

 private:
  void work(std::function<void()> task);

  static constexpr std::chrono::seconds kIdleLife{30};
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> handed_;  // tasks given to idle threads, not yet taken
  int idle_ = 0;
};

}  // namespace kestrava::shell
