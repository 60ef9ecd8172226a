#include "tests/support/bridge_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kestrava::testing {

BridgeProcess::BridgeProcess(const std::vector<std::string>& env,
                             const std::vector<std::string>& command) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string var = *e;
    bool replaced = false;
    for (const auto& extra : env) {
      replaced = replaced || var.substr(0, var.find('=')) == extra.substr(0, extra.find('='));
    }
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command;
  if (args.empty()) args.push_back(std::string(KESTRAVA_BIN_DIR) + "/kestrava-bridge");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  reader_ = std::thread([this] { readLoop(); });
}

BridgeProcess::~BridgeProcess() {
  if (toChild_ >= 0) ::close(toChild_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (fromChild_ >= 0) ::close(fromChild_);
}

void BridgeProcess::readLoop() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      Json msg = Json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      std::lock_guard lock(mu_);
      if (msg.contains("event")) {
        events_.push_back(msg);
      } else if (msg.contains("id") && msg["id"].is_number_integer()) {
        int id = msg["id"].get<int>();
        answers_[id] = msg;
        order_.push_back(id);
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

int BridgeProcess::send(const std::string& method, const Json& args) {
  int id = 0;
  {
    std::lock_guard lock(mu_);
    id = nextId_++;
  }
  std::string line = dumpCompact(Json{{"id", id}, {"method", method}, {"args", args}}) + "\n";
  if (::write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("write to bridge failed");
  }
  return id;
}

Json BridgeProcess::wait(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return answers_.count(id) > 0 || eof_; })) {
    throw std::runtime_error("no answer from the bridge for id " + std::to_string(id));
  }
  if (!answers_.count(id)) throw std::runtime_error("bridge ended before answering");
  return answers_[id];
}

Json BridgeProcess::call(const std::string& method, const Json& args,
                         std::chrono::milliseconds timeout) {
  return wait(send(method, args), timeout);
}

std::vector<Json> BridgeProcess::events() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<int> BridgeProcess::answerOrder() {
  std::lock_guard lock(mu_);
  return order_;
}

int BridgeProcess::closeAndWait() {
  ::close(toChild_);
  toChild_ = -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kestrava::testing
