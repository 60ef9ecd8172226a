#pragma once
// Runs build/bin/kestrava-bridge as a child process and speaks its line protocol.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"

namespace kestrava::testing {

class BridgeProcess {
 public:
  // `env` entries of the form NAME=VALUE are added to (or replace) the test's environment.
  // `command` runs instead of build/bin/kestrava-bridge (the Windows bridge under Wine).
  explicit BridgeProcess(const std::vector<std::string>& env = {},
                         const std::vector<std::string>& command = {});
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Sends a request and returns its id.
  int send(const std::string& method, const Json& args = Json::array());
  // The whole answer line ({"id":…,"result":…} or {"id":…,"error":…}) for an id.
  Json wait(int id, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Send and wait in one; the whole answer object.
  Json call(const std::string& method, const Json& args = Json::array(),
            std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Events seen so far, in arrival order.
  std::vector<Json> events();
  // Ids in the order their answers arrived.
  std::vector<int> answerOrder();
  // Closes standard input and waits for the exit status.
  int closeAndWait();
  pid_t pid() const { return pid_; }

 private:
  void readLoop();

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int nextId_ = 1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Json> answers_;
  std::vector<int> order_;
  std::vector<Json> events_;
  bool eof_ = false;
  std::thread reader_;
};

}  // namespace kestrava::testing
