#pragma once
// Guards state that belongs to one thread. In debug builds the first checked call binds the
// checker to its thread and a checked call from any other thread aborts with the name of the
// entry point; release builds check nothing.
#include <atomic>
#include <thread>

namespace kestrava {

class SequenceChecker {
 public:
  void check(const char* where) const {
#ifndef NDEBUG
    std::thread::id expected{};
    const auto self = std::this_thread::get_id();
    if (!owner_.compare_exchange_strong(expected, self) && expected != self) offSequence(where);
#else
    (void)where;
#endif
  }

 private:
  [[noreturn]] static void offSequence(const char* where);
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace kestrava

// Marks a function that only the owning thread may run.
#define KESTRAVA_DCHECK_SEQUENCE(checker) (checker).check(__func__)
