// The call dispatcher that the window and the stdio bridge share, driven from many threads at
// once as a busy page would: every call answers exactly once, an event a call emits arrives
// before that call's answer, and settings and configuration calls overlap safely. Also built
// under ThreadSanitizer (scripts/test-suites/calls-tsan.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "shell/core/dispatcher.h"
#include "tests/support/temp_dir.h"

namespace kestrava::shell {
namespace {

TEST(Dispatcher, ManyThreadsOfCallsAndEvents) {
  testing::TempDir home;
  testing::ScopedEnv appData{"LOCALAPPDATA", home.path()};
  std::mutex mu;
  std::vector<std::string> seen;  // "event <n>" and "answer <id>" in delivery order
  std::map<int, int> answers;
  auto* app = new app::App();
  // Call threads outlive their last call for a while, so the dispatcher lives as long as the
  // process, as it does in both shells.
  auto* dispatcher = new Dispatcher(
      *app,
      [&](const std::string& name, const std::string& data) {
        std::lock_guard lock(mu);
        seen.push_back(name + " " + data);
      },
      DispatcherOptions{.testHooks = true});

  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        int id = t * kCalls + i;
        Json msg = {{"id", id}};
        switch (i % 6) {
          case 0:
            msg["method"] = "SetGatewayConfig";
            msg["args"] = {{{"panelHost", "127.0.0.1"}, {"panelPort", 9000 + id}}};
            break;
          case 1:
            msg["method"] = "GetGatewayConfig";
            break;
          case 2:
            msg["method"] = "SetExposePrefs";
            msg["args"] = {id % 2 == 0, id % 3 == 0};
            break;
          case 3:
            msg["method"] = "GetConfig";
            break;
          case 4:
            msg["method"] = "$emit";
            msg["args"] = {"tick", id};
            break;
          default:
            msg = "not a call";
            break;
        }
        dispatcher->handle(msg.dump(), [&, id](const CallAnswer& a) {
          std::lock_guard lock(mu);
          ++answers[a.id.is_number() ? a.id.get<int>() : -1 - id];
          if (a.id.is_number()) seen.push_back("answer " + std::to_string(a.id.get<int>()));
        });
        if (i % 10 == 0) dispatcher->emit("side", Json{{"from", t}});
      }
    });
  }
  for (auto& c : callers) c.join();
  dispatcher->waitIdle();

  std::lock_guard lock(mu);
  EXPECT_EQ(answers.size(), static_cast<size_t>(kThreads * kCalls));
  for (const auto& [id, n] : answers) EXPECT_EQ(n, 1) << "call " << id;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 4; i < kCalls; i += 6) {
      int id = t * kCalls + i;
      auto event = std::find(seen.begin(), seen.end(), "tick " + std::to_string(id));
      auto answer = std::find(seen.begin(), seen.end(), "answer " + std::to_string(id));
      ASSERT_NE(event, seen.end()) << id;
      EXPECT_LT(event, answer) << "the answer overtook the event of call " << id;
    }
  }
  Json saved = Json::parse(testing::readAll(home.path() + "/Kestrava/config/gateway.json"));
  EXPECT_GE(saved["panelPort"].get<int>(), 9000);
}

}  // namespace
}  // namespace kestrava::shell
