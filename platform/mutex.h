#pragma once
// std::mutex and its scoped lock with the annotations that let the compiler check the locking
// rules (platform/thread_annotations.h): the standard library's own carry none.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/thread_annotations.h"

namespace kestrava {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) {
    return mu_.try_lock();
  }  // NOLINT(readability-identifier-naming)

  // The mutex underneath, for a std::unique_lock that a condition variable waits with.
  std::mutex& native() RETURN_CAPABILITY(this) { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. It may be let go early and taken again, and a condition variable
// waits with it: the predicate runs with the mutex held, so it says so (REQUIRES(mu)).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

  template <class Predicate>
  void wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, std::move(ready));
  }
  // False when `deadline` came first and the predicate still does not hold.
  template <class Clock, class Duration, class Predicate>
  bool waitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    return cv.wait_until(lock_, deadline, std::move(ready));
  }
  template <class Rep, class Period, class Predicate>
  bool waitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& limit,
               Predicate ready) {
    return cv.wait_for(lock_, limit, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kestrava

// std::lock_guard over a Mutex carries the annotations too, so that code written the standard
// way is checked as well (a program may specialise a standard template for its own type).
template <>
class SCOPED_CAPABILITY std::lock_guard<kestrava::Mutex> {
 public:
  using mutex_type = kestrava::Mutex;
  explicit lock_guard(mutex_type& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  lock_guard(mutex_type& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
  ~lock_guard() RELEASE() { mu_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  mutex_type& mu_;
};
