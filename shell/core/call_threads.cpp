#include "shell/core/call_threads.h"

#include <thread>
#include <utility>

namespace kestrava::shell {

void CallThreads::run(std::function<void()> task) {
  {
    MutexLock lock(mu_);
    // Hand the task over only when an idle thread is left for it after the earlier hand-overs.
    if (idle_ > static_cast<int>(handed_.size())) {
      handed_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  std::thread([this, first = std::move(task)]() mutable { work(std::move(first)); }).detach();
}

void CallThreads::work(std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    MutexLock lock(mu_);
    ++idle_;
    bool handed =
        lock.waitFor(wake_, kIdleLife, [this]() REQUIRES(mu_) { return !handed_.empty(); });
    --idle_;
    if (!handed) return;
    task = std::move(handed_.front());
    handed_.pop_front();
  }
}

}  // namespace kestrava::shell
