#pragma once
// Threads for calls from the page. Every call runs on a thread of its own, so calls overlap
// freely and a slow one holds up nothing; a thread whose call has finished waits a while for
// the next call instead of ending, which spares each call the cost of starting a thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>

#include "platform/mutex.h"

namespace kestrava::shell {

class CallThreads {
 public:
  // Runs task on a thread that runs nothing else meanwhile: an idle one, or a new one.
  void run(std::function<void()> task) EXCLUDES(mu_);

 private:
  void work(std::function<void()> task) EXCLUDES(mu_);

  static constexpr std::chrono::seconds kIdleLife{30};
  Mutex mu_;
  std::condition_variable wake_;
  // Tasks given to idle threads, not yet taken.
  std::deque<std::function<void()>> handed_ GUARDED_BY(mu_);
  int idle_ GUARDED_BY(mu_) = 0;
};

}  // namespace kestrava::shell
