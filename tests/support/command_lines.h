#pragma once
// What every process on the machine was started with, for tests that check a secret never
// reaches a command line (the test server's processes are visible from here too).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrava::testing {

// The arguments of every process, NUL-separated as /proc gives them; processes that end while
// being read are skipped.
std::vector<std::string> allCommandLines();

// Reads every process's arguments over and over, while it lives, for any of `secrets`.
class ArgvWatch {
 public:
  explicit ArgvWatch(std::vector<std::string> secrets);
  ~ArgvWatch();
  ArgvWatch(const ArgvWatch&) = delete;
  ArgvWatch& operator=(const ArgvWatch&) = delete;

  // Stops watching and answers the command lines (NULs shown as blanks) that held a secret.
  std::vector<std::string> finish();
  // How many times every process was looked at: a watch that never got round proves nothing.
  int scans() const { return scans_; }

 private:
  std::vector<std::string> secrets_;
  std::atomic<bool> stop_{false};
  std::atomic<int> scans_{0};
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

}  // namespace kestrava::testing
