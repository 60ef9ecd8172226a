// The journal followed live through kestrava-bridge, as the page does it, on the booted test
// server (real journald and journalctl): the last lines and then each new one as an event, in
// order; only the service's and the updater's journals; one follow at a time; and a follow that
// ends (stop, disconnect, a dead link) leaves no journalctl behind on the server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "remote/log_follow.h"
#include "ssh/known_hosts.h"
#include "tests/support/bridge_process.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using testing::BridgeProcess;
using testing::SshTestServer;
using testing::TempDir;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(LineSplitter, CutsAtLineEndsAndKeepsTheRest) {
  struct Case {
    const char* name;
    Strings chunks;
    Strings lines;
    std::string rest;
  } cases[] = {
      {"whole lines", {"a\nb\n"}, {"a", "b"}, ""},
      {"a line across chunks", {"ab", "c\nd", "e\n"}, {"abc", "de"}, ""},
      {"carriage returns go, empty lines stay", {"a\r\n\nb\r", "\n"}, {"a", "", "b"}, ""},
      {"an unfinished line waits", {"a\nhalf"}, {"a"}, "half"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter split;
    Strings got;
    for (const auto& chunk : c.chunks)
      split.feed(chunk, [&](const std::string& l) { got.push_back(l); });
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(split.finish(), c.rest);
  }
}

TEST(LineSplitter, EndlessLineComesInBoundedPieces) {
  LineSplitter split;
  Strings got;
  std::string big(LineSplitter::kMaxLine * 2 + 10, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) {
    split.feed(std::string_view(big).substr(i, 1000),
               [&](const std::string& l) { got.push_back(l); });
  }
  split.feed("\n", [&](const std::string& l) { got.push_back(l); });
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].size(), LineSplitter::kMaxLine);
  EXPECT_EQ(got[1].size(), LineSplitter::kMaxLine);
  EXPECT_EQ(got[2], "xxxxxxxxxx");
}

class LogFollowBridge : public ::testing::Test {
 protected:
  LogFollowBridge() { EXPECT_TRUE(ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}})); }

  Json call(const std::string& method, const Json& args = Json::array()) {
    auto answer = bridge.call(method, args);
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  }
  void connectAs(const std::string& user, const std::string& password) {
    auto r = call("SSHConnect", {srv.addr(), 22, user, password, false});
    ASSERT_EQ(r["ok"], true) << r.dump();
  }
  // Adds one entry to the server's journal, from a service of that name.
  void journal(const std::string& unit, const std::string& message) {
    std::string path = srv.journalFeed(unit);
    std::string line = message + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  // The messages of the remote:log events so far whose line holds `tag`, in arrival order.
  Strings lines(const std::string& tag) {
    Strings out;
    for (const auto& e : bridge.events()) {
      if (e.value("event", "") != kLogEvent) continue;
      std::string line = e["data"].value("line", "");
      auto at = line.find(tag);
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
  std::vector<Json> eventsNamed(const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : bridge.events()) {
      if (e.value("event", "") == name) out.push_back(e["data"]);
    }
    return out;
  }
  // Waits up to 10 s for `done`.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
  // The journalctl processes running on the server.
  std::string journalctls() { return srv.exec("ps -C journalctl -o args= || true"); }
  bool noJournalctlLeft() {
    return eventually([&] { return journalctls().empty(); });
  }

  SshTestServer& srv = SshTestServer::get({.booted = true});
  TempDir root;
  // The trust store this process writes is the one the bridge reads.
  testing::ScopedEnv local{"LOCALAPPDATA", root.path()};
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  BridgeProcess bridge;
};

// The last lines asked for, then each new one in order; a byte that is not UTF-8 becomes U+FFFD
// instead of breaking the event; stopping ends the follow here and on the server.
TEST_F(LogFollowBridge, FollowsNewLinesInOrderUntilStopped) {
  for (const char* account : {"root", "sudo-password"}) {
    SCOPED_TRACE(account);
    std::string tag = std::string("tag-") + account + "-";
    if (std::string(account) == "root") {
      connectAs("root", srv.value("ROOT_PASSWORD"));
    } else {
      connectAs(srv.value("SUDO_PASS_USER"), srv.value("SUDO_PASS_PASSWORD"));
    }
    for (int i = 0; i < 4; ++i) journal("kestrava", tag + "old" + std::to_string(i));
    journal("kestrava-updater", tag + "updater");

    auto r = call("RemoteLogsFollow", {"kestrava", 2});
    ASSERT_EQ(r["ok"], true) << r.dump();
    Strings want = {tag + "old2", tag + "old3"};
    EXPECT_TRUE(eventually([&] { return lines(tag) == want; })) << Json(lines(tag)).dump();

    for (int i = 0; i < 20; ++i) journal("kestrava", tag + "new" + std::to_string(i));
    journal("kestrava", tag + "bad \xff byte");
    for (int i = 0; i < 20; ++i) want.push_back(tag + "new" + std::to_string(i));
    want.push_back(tag + "bad \xef\xbf\xbd byte");
    EXPECT_TRUE(eventually([&] { return lines(tag) == want; })) << Json(lines(tag)).dump();
    for (const auto& data : eventsNamed(kLogEvent)) EXPECT_EQ(data["unit"], "kestrava");
    EXPECT_FALSE(journalctls().empty());

    EXPECT_EQ(call("RemoteLogsStop")["ok"], true);
    EXPECT_TRUE(noJournalctlLeft()) << journalctls();
    journal("kestrava", tag + "after stop");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(lines(tag), want);
    EXPECT_TRUE(eventsNamed(kLogEndEvent).empty());  // a stop asked for is no surprise
  }
}

// Anything but the two journals is refused before a command is built; a second follow replaces
// the first, so the server runs one journalctl.
TEST_F(LogFollowBridge, OnlyTheTwoJournalsOneAtATime) {
  connectAs("root", srv.value("ROOT_PASSWORD"));
  for (const char* unit : {"sshd", "kestrava.service", "kestrava; touch /tmp/owned", "", "-f"}) {
    auto r = call("RemoteLogsFollow", {unit, 10});
    EXPECT_EQ(r["ok"], false) << unit;
    EXPECT_EQ(r["message"], "Chỉ theo dõi được nhật ký của kestrava hoặc kestrava-updater.");
  }
  EXPECT_TRUE(journalctls().empty());

  ASSERT_EQ(call("RemoteLogsFollow", {"kestrava", 5})["ok"], true);
  ASSERT_EQ(call("RemoteLogsFollow", {"kestrava-updater", 5})["ok"], true);
  journal("kestrava", "one-at-a-time service");
  journal("kestrava-updater", "one-at-a-time updater");
  EXPECT_TRUE(eventually([&] { return !lines("one-at-a-time").empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lines("one-at-a-time"), Strings{"one-at-a-time updater"});
  EXPECT_EQ(eventsNamed(kLogEvent).back()["unit"], "kestrava-updater");
  auto running = journalctls();
  EXPECT_EQ(std::count(running.begin(), running.end(), '\n'), 1) << running;
  call("RemoteLogsStop");
}

// Disconnecting, and a connection that dies under the follow, end it with an event that says
// so; the server keeps no journalctl.
TEST_F(LogFollowBridge, EndsWithTheConnection) {
  struct Case {
    const char* name;
    std::function<void()> cut;
  } cases[] = {
      {"dead link", [&] { srv.killConnections(); }},
      {"disconnect", [&] { EXPECT_EQ(call("SSHDisconnect")["ok"], true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectAs("root", srv.value("ROOT_PASSWORD"));
    size_t endsBefore = eventsNamed(kLogEndEvent).size();
    ASSERT_EQ(call("RemoteLogsFollow", {"kestrava", 1})["ok"], true);
    EXPECT_TRUE(eventually([&] { return !journalctls().empty(); }));
    c.cut();
    EXPECT_TRUE(eventually([&] { return eventsNamed(kLogEndEvent).size() > endsBefore; }));
    auto ends = eventsNamed(kLogEndEvent);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), (Json{{"unit", "kestrava"},
                                 {"message", "Đã dừng theo dõi log: mất kết nối tới VPS."}}));
    EXPECT_TRUE(noJournalctlLeft()) << journalctls();
  }
  auto r = call("RemoteLogsFollow", {"kestrava", 1});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["message"], "Không theo dõi được log: chưa kết nối SSH");
}

}  // namespace
}  // namespace kestrava::remote
