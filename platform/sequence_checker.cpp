#include "platform/sequence_checker.h"

#include <cstdio>
#include <cstdlib>

namespace kestrava {

void SequenceChecker::offSequence(const char* where) {
  std::fprintf(stderr, "%s ran on a thread that does not own it\n", where);
  std::abort();
}

}  // namespace kestrava
