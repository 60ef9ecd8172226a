// The dial races a host's addresses: a silent address (its SYNs dropped, as on a dead IPv6
// route) does not hide a working one behind it, a refusal moves on at once, and the overall
// limit holds with the failure's kind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "platform/tcp.h"
#include "platform/tcp_system.h"

namespace kestrava::tcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int portOf(const Socket& listener) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(static_cast<int>(listener.fd()), reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

sys::Endpoint endpoint(int port) {
  auto list = sys::resolve("127.0.0.1", port);
  EXPECT_TRUE(list && list->size() == 1);
  return list->front();
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a connect to it
// stays unanswered.
struct SilentListener {
  Socket listener;
  std::vector<Socket> fillers;
  int port = 0;
  SilentListener() {
    listener = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(static_cast<int>(listener.fd()), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(static_cast<int>(listener.fd()), 0);
    port = portOf(listener);
    for (int i = 0; i < 8; ++i) {
      auto s = connect("127.0.0.1:" + std::to_string(port), 300ms);
      if (!s) break;
      fillers.push_back(std::move(*s));
    }
  }
};

TEST(TcpDial, ASilentAddressDoesNotHideAWorkingOne) {
  SilentListener silent;
  auto working = listen("127.0.0.1", 0);
  ASSERT_TRUE(working);
  auto started = Clock::now();
  auto s = sys::connectAny({endpoint(silent.port), endpoint(portOf(*working))}, started + 5s);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_TRUE(accept(working->fd()));
}

TEST(TcpDial, FailuresKeepTheirKindWithinTheLimit) {
  SilentListener silent;
  auto started = Clock::now();
  auto timedOut = sys::connectAny({endpoint(silent.port)}, started + 700ms);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().kind, DialFailure::Timeout);
  EXPECT_LT(Clock::now() - started, 1500ms);

  auto closed = listen("127.0.0.1", 0);
  ASSERT_TRUE(closed);
  int port = portOf(*closed);
  closed->reset();  // nothing listens there now
  auto refused = connect("127.0.0.1:" + std::to_string(port), 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DialFailure::Refused);
  EXPECT_NE(refused.error().text.find("connection refused"), std::string::npos);
}

}  // namespace
}  // namespace kestrava::tcp
