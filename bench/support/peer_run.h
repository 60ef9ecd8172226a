// What the benchmarks share: the median of timed runs, starting the peer tools they compare
// with, and giving the test server's root a key that OpenSSH's client logs in with.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::bench {

// The middle value; 0 for no values.
double median(std::vector<double> v);

// Starts a program from PATH with its standard output on the null device.
pid_t spawnQuiet(const std::vector<std::string>& args);

// spawnQuiet, then waits; the wait status.
int runQuiet(const std::vector<std::string>& args);

// A new ed25519 key in `dir`, authorised for root on the test server; the private key's path.
std::string authorizeRootKey(testing::SshTestServer& srv, const testing::TempDir& dir);

}  // namespace kestrava::bench
