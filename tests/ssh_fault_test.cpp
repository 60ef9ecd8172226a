// The SSH client when the network fails it: the link cut under running commands, blocked
// writes, queued sessions and relayed streams; and a server that accepts TCP but never speaks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ssh/client.h"
#include "tests/support/ssh_test_server.h"

namespace kestrava::ssh {
namespace {

using testing::SshTestServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::shared_ptr<Client> connectRoot() {
  auto& srv = SshTestServer::get();
  DialOptions o;
  o.address = srv.addr() + ":" + std::to_string(srv.port());
  o.user = "root";
  o.keyboardInteractive = true;
  o.password = true;
  o.passwordText = srv.value("ROOT_PASSWORD");
  auto c = Client::dial(o);
  EXPECT_TRUE(c) << c.error().text;
  return c ? *c : nullptr;
}

// Our end of the TCP connection to the server, found among this process's descriptors.
int connectionTo(const std::string& addr, int port) {
  in_addr want{};
  ::inet_pton(AF_INET, addr.c_str(), &want);
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && peer.sin_addr.s_addr == want.s_addr &&
        ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

template <class T>
bool readyWithin(std::future<T>& f, std::chrono::steady_clock::time_point deadline) {
  return f.wait_until(deadline) == std::future_status::ready;
}

TEST(SshFault, ACutLinkReleasesEveryPendingCallWithinTwoSeconds) {
  auto& srv = SshTestServer::get();
  const size_t threadsBefore = threadCount();
  auto c = connectRoot();
  ASSERT_TRUE(c);
  int lfd = srv.listenInside(7008);  // a service on the server that takes data and never answers
  std::thread service([lfd] {
    int cfd = ::accept(lfd, nullptr, nullptr);
    char buf[4096];
    while (::read(cfd, buf, sizeof buf) > 0) {
    }
    ::close(cfd);
    ::close(lfd);
  });

  // Mid-command: waiting for output, and more sessions than the server allows at once.
  std::vector<std::future<Result<int>>> commands;
  for (int i = 0; i < Client::kSessionLimit + 3; ++i) {
    commands.push_back(std::async(std::launch::async, [&]() -> Result<int> {
      auto ch = c->exec("sleep 60");
      if (!ch) return fail(ch.error());
      return (*ch)->collect().second;
    }));
  }
  // Mid-relay: a stream waiting to read, and a local connection relayed by the I/O thread.
  auto stream = c->directTcpip("127.0.0.1", 7008);
  ASSERT_TRUE(stream) << stream.error();
  auto streamRead = std::async(std::launch::async, [&] { return (*stream)->read(); });
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_TRUE(c->relay("127.0.0.1", 7008, tcp::Socket(pair[1])));
  ASSERT_EQ(::write(pair[0], "hello", 5), 5);
  auto relayEnd = std::async(std::launch::async, [fd = pair[0]] {
    char b[64];
    return ::read(fd, b, sizeof b);
  });
  std::this_thread::sleep_for(1500ms);  // every command started or queued
  for (auto& f : commands) ASSERT_NE(f.wait_for(0s), std::future_status::ready);

  int link = connectionTo(srv.addr(), srv.port());
  ASSERT_GE(link, 0);
  ::shutdown(link, SHUT_RDWR);
  auto deadline = std::chrono::steady_clock::now() + 2s;

  for (auto& f : commands) {
    ASSERT_TRUE(readyWithin(f, deadline)) << "a command still waits";
    EXPECT_FALSE(f.get());
  }
  ASSERT_TRUE(readyWithin(streamRead, deadline)) << "a stream read still waits";
  EXPECT_FALSE(streamRead.get());
  ASSERT_TRUE(readyWithin(relayEnd, deadline)) << "the relayed connection stays open";
  EXPECT_EQ(relayEnd.get(), 0);
  EXPECT_FALSE((*stream)->write("late"));
  EXPECT_FALSE(c->exec("true"));
  ::close(pair[0]);

  // Nothing of the connection stays behind once its last user lets go.
  stream->reset();
  c.reset();
  service.join();
  for (int i = 0; i < 40 && threadCount() > threadsBefore; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(threadCount(), threadsBefore) << "a thread of the connection is left";
}

TEST(SshFault, AServerThatAcceptsAndNeverSpeaksTimesOut) {
  testing::enterPrivateNetwork();
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);  // the kernel accepts; nobody ever reads or writes
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);

  DialOptions o;
  o.address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  o.user = "root";
  o.password = true;
  o.passwordText = "x";
  o.handshakeLimit = 2s;
  auto started = std::chrono::steady_clock::now();
  auto c = Client::dial(o);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(c);
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 6s) << "the handshake limit was not kept";
  ::close(lfd);
}

}  // namespace
}  // namespace kestrava::ssh
