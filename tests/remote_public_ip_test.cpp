// The server's public address as the distribution service's IP echo answers the server itself,
// and the reachability of its ports from this PC, against the test server.
#include <gtest/gtest.h>

#include "remote/public_ip.h"
#include "remote/reach.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::remote {
namespace {

using kestrava::testing::DistributionStandin;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

// The whole error when the echo's answer holds no usable address, and the tail of the reachability
// message, which puts its own words in front of it.
const std::string kNotAnIP =
    "Không lấy được IP công khai của VPS (kiểm tra kết nối mạng ra ngoài của VPS).";

class RemotePublicIPTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the known hosts go to the temporary directory and
  // the host key is accepted when connect() dials.
  RemotePublicIPTest() {
    EXPECT_TRUE(ssh::saveKnownHosts({{srv.addr() + ":22", srv.fingerprint()}}));
    // An empty object brings back the default answer, the caller's own address, in place of
    // whatever an earlier test set.
    dist.control(Json::object());
  }
  ~RemotePublicIPTest() override { ssh::sshDisconnect(s); }

  // Kept out of the constructor so that a test can first check the answers given without a
  // connection. A failed ASSERT here leaves only this helper, not the test that called it.
  void connect() {
    auto r = ssh::sshConnectCore(s, srv.addr(), 22, srv.value("SUDO_NOPASS_USER"),
                                 srv.value("SUDO_NOPASS_PASSWORD"), "", false);
    ASSERT_TRUE(r.ok) << r.message;
  }

  SshTestServer& srv = SshTestServer::get({.distribution = true, .booted = true});
  DistributionStandin& dist = srv.distribution();
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  ssh::sshSession s;
};

TEST_F(RemotePublicIPTest, EchoAnswers) {
  EXPECT_EQ(remotePublicIP(s, dist.host()).error, "Chưa kết nối SSH.");
  connect();
  const std::string server = srv.addr();
  struct Case {
    std::optional<std::string> answer;  // none: the caller's address
    std::string ip;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, server, ""},
           {"::ffff:{{CALLER}}\n", "::ffff:" + server, ""},
           {"checking…\n\n203.0.113.9  \n\n \n", "203.0.113.9", ""},
           {"203.0.113.9\nnot an address\n", "", kNotAnIP},
           {"2001:db8::7\n", "",
            "VPS trả về địa chỉ IPv6 (2001:db8::7) nhưng cần IPv4 — kiểm tra VPS có kết nối IPv4 "
            "ra ngoài."},
           {"", "", kNotAnIP},
       }) {
    SCOPED_TRACE(c.answer.value_or("(caller)"));
    dist.control(c.answer ? Json{{"ip", *c.answer}} : Json::object());
    // Drops the requests of the case before, so the exact comparison below sees this lookup alone.
    dist.clearRequests();
    auto r = remotePublicIP(s, dist.host());
    EXPECT_EQ(r.ip, c.ip);
    EXPECT_EQ(r.error, c.error);
    // curl answered (an empty body is no failure for it), so wget was never tried.
    EXPECT_EQ(dist.requests(), std::vector<std::string>{"https /ip"});
  }
}

TEST_F(RemotePublicIPTest, CheckReach) {
  // The nearest values outside 1–65535, tried before connecting: the port is judged first, and the
  // refused number is not echoed back, so 65536 also gives port 0.
  for (int port : {0, 65536}) {
    auto r = remoteCheckReach(s, port, dist.host());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Cổng không hợp lệ.");
    EXPECT_EQ(r.port, 0);
  }
  connect();
  auto open = remoteCheckReach(s, 22, dist.host());
  EXPECT_TRUE(open.ok);
  EXPECT_TRUE(open.reachable);
  EXPECT_EQ(open.host, srv.addr());
  EXPECT_EQ(open.port, 22);
  EXPECT_EQ(open.message, "Cổng 22 của " + srv.addr() + " truy cập được từ máy bạn (internet). ✅");

  // A closed port is still a completed check: ok stays true and only reachable turns false.
  auto closed = remoteCheckReach(s, 9, dist.host());
  EXPECT_TRUE(closed.ok);
  EXPECT_FALSE(closed.reachable);
  EXPECT_EQ(closed.message, "Cổng 9 của " + srv.addr() +
                                " CHƯA truy cập được từ bên ngoài. Kiểm tra tường lửa VPS và tường "
                                "lửa nhà cung cấp (Security Group/Cloud Firewall).");

  // With no address to probe the check itself fails, even for port 22, which was reachable above.
  dist.control({{"ip", ""}});
  auto unknown = remoteCheckReach(s, 22, dist.host());
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.message, "Không xác định được IP công khai của VPS: " + kNotAnIP);
}

}  // namespace
}  // namespace kestrava::remote
