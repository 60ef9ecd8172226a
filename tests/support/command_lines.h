#pragma once
// What every process on the machine was started with, for tests that check a secret never
// reaches a command line (the test server's processes are visible from here too).
#include <string>
#include <vector>

namespace kestrava::testing {

// The arguments of every process, NUL-separated as /proc gives them; processes that end while
// being read are skipped.
std::vector<std::string> allCommandLines();

}  // namespace kestrava::testing
