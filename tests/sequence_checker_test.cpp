// The I/O thread's ownership check: the owner may call as often as it likes, another thread may
// not (debug builds; release builds check nothing).
#include <gtest/gtest.h>

#include <thread>

#include "platform/sequence_checker.h"

namespace kestrava {
namespace {

TEST(SequenceCheckerDeathTest, AnotherThreadIsStopped) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#else
  SequenceChecker io;
  io.check("setup");
  io.check("again");  // the owner, any number of times
  EXPECT_DEATH(std::thread([&] { KESTRAVA_DCHECK_SEQUENCE(io); }).join(),
               "ran on a thread that does not own it");
#endif
}

}  // namespace
}  // namespace kestrava
