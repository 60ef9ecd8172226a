// The multiplexing SSH client against the real sshd of testenv/sshd: login, host key, combined
// output, standard input, many channels at once beyond the server's session limit, TCP streams,
// and callers released when the client closes or the connection dies. Also built under
// ThreadSanitizer (scripts/test-suites/ssh-tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ssh/client.h"
#include "tests/support/ssh_test_server.h"

namespace kestrava::ssh {
namespace {

using testing::SshTestServer;
using namespace std::chrono_literals;

DialOptions rootOptions() {
  auto& srv = SshTestServer::get();
  DialOptions o;
  o.address = srv.addr() + ":" + std::to_string(srv.port());
  o.user = "root";
  o.keyboardInteractive = true;
  o.password = true;
  o.passwordText = srv.value("ROOT_PASSWORD");
  return o;
}

std::shared_ptr<Client> connectRoot() {
  auto c = Client::dial(rootOptions());
  EXPECT_TRUE(c) << c.error().text;
  return c ? *c : nullptr;
}

std::pair<std::string, Result<int>> run(Client& c, const std::string& cmd,
                                        const std::string& input = "") {
  auto ch = c.exec(cmd);
  if (!ch) return {"", fail(ch.error())};
  if (!input.empty()) {
    EXPECT_TRUE((*ch)->write(input));
  }
  EXPECT_TRUE((*ch)->closeWrite());
  return (*ch)->collect();
}

TEST(SshClient, LogsInAndReportsTheKeyAsSshKeygenDoes) {
  std::string fp;
  std::string seen;
  auto o = rootOptions();
  o.hostKeyCheck = [&](const std::string& f) -> Result<> {
    seen = f;
    return {};
  };
  auto c = Client::dial(o, &fp);
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(fp, SshTestServer::get().fingerprint());
  EXPECT_EQ(seen, fp);

  o.hostKeyCheck = [](const std::string&) -> Result<> { return fail("not this key"); };
  auto refused = Client::dial(o, &fp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DialFailure::HostKeyRejected);
  EXPECT_NE(refused.error().text.find("not this key"), std::string::npos) << refused.error().text;
  EXPECT_EQ(fp, SshTestServer::get().fingerprint());

  o = rootOptions();
  o.passwordText = "wrong";
  auto bad = Client::dial(o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DialFailure::Authentication) << bad.error().text;

  o.address = SshTestServer::get().addr() + ":2222";
  auto refusedPort = Client::dial(o);
  ASSERT_FALSE(refusedPort);
  EXPECT_EQ(refusedPort.error().kind, DialFailure::Refused) << refusedPort.error().text;
}

TEST(SshClient, ExecMergesOutputKeepsStdinAndExitStatus) {
  auto c = connectRoot();
  ASSERT_TRUE(c);
  auto [out, status] = run(*c, "echo one; echo two >&2; sleep 0.1; echo three; exit 3");
  EXPECT_EQ(out, "one\ntwo\nthree\n");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);

  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  auto [echoed, st2] = run(*c, "cat", big);
  EXPECT_EQ(echoed.size(), big.size());
  EXPECT_EQ(echoed, big);
  ASSERT_TRUE(st2);
  EXPECT_EQ(*st2, 0);

  auto [o3, st3] = run(*c, "kill -9 $$");
  EXPECT_FALSE(st3);
}

TEST(SshClient, TerminalWithLoginShell) {
  auto c = connectRoot();
  ASSERT_TRUE(c);
  auto term = c->shell(PtyRequest{});
  ASSERT_TRUE(term) << term.error();
  ASSERT_TRUE((*term)->write("tty; exit 5\n"));
  auto [out, status] = (*term)->collect();
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 5);
}

TEST(SshClient, ManyCommandsAtOnceBeyondTheSessionLimit) {
  auto c = connectRoot();
  ASSERT_TRUE(c);
  constexpr int kCount = 20;
  std::vector<std::future<std::pair<std::string, Result<int>>>> runs;
  runs.reserve(kCount);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kCount; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      return run(*c, "sleep 0.5; echo done " + std::to_string(i));
    }));
  }
  for (int i = 0; i < kCount; ++i) {
    auto [out, st] = runs[i].get();
    EXPECT_EQ(out, "done " + std::to_string(i) + "\n");
    EXPECT_TRUE(st) << (st ? "" : st.error());
  }
  // Two waves of ten at most: queued, not serialised.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SshClient, TcpStreamsRelayThroughTheServer) {
  auto c = connectRoot();
  ASSERT_TRUE(c);
  // A one-shot echo service on the server's loopback.
  int lfd = SshTestServer::get().listenInside(7007);
  std::thread echo([lfd] {
    int cfd = ::accept(lfd, nullptr, nullptr);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(cfd, buf, sizeof buf)) > 0) {
      if (::write(cfd, buf, static_cast<size_t>(n)) != n) break;
    }
    ::close(cfd);
    ::close(lfd);
  });
  auto stream = c->directTcpip("127.0.0.1", 7007);
  ASSERT_TRUE(stream) << stream.error();
  std::string msg(100000, 'k');
  ASSERT_TRUE((*stream)->write(msg));
  std::string got;
  while (got.size() < msg.size()) {
    auto part = (*stream)->read();
    ASSERT_TRUE(part);
    ASSERT_FALSE(part->empty());
    got += *part;
  }
  EXPECT_EQ(got, msg);
  ASSERT_TRUE((*stream)->closeWrite());
  auto rest = (*stream)->read();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "");
  echo.join();

  auto refused = c->directTcpip("127.0.0.1", 1);
  EXPECT_FALSE(refused);
}

TEST(SshClient, ARelayedClientThatDoesNotReadHoldsTheServerBack) {
  auto c = connectRoot();
  ASSERT_TRUE(c);
  // A service on the server that sends as fast as it may, counting what its socket took.
  int lfd = SshTestServer::get().listenInside(7008);
  std::atomic<size_t> sent{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    int cfd = ::accept(lfd, nullptr, nullptr);
    timeval tick{0, 100000};
    ::setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
    std::string block(64 * 1024, 'z');
    while (!stop) {
      ssize_t n = ::send(cfd, block.data(), block.size(), MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
    ::close(cfd);
    ::close(lfd);
  });
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(c->relay("127.0.0.1", 7008, tcp::Socket(pair[0])));
  // The local end never reads: what the server may send is bounded by the socket buffers on
  // the way and the channel window, not by the manager's memory.
  std::this_thread::sleep_for(3s);
  size_t held = sent;
  EXPECT_LT(held, size_t{16} << 20) << "the server sent " << (held >> 20) << " MiB meanwhile";
  // Reading again resumes the stream.
  char buf[65536];
  size_t got = 0;
  while (got < held + (size_t{4} << 20)) {
    ssize_t n = ::read(pair[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  stop = true;
  ::close(pair[1]);
  c->close();
  sender.join();
}

TEST(SshClient, ClosingOrLosingTheConnectionReleasesEveryCaller) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "connection killed" : "client closed");
    auto c = connectRoot();
    ASSERT_TRUE(c);
    std::vector<std::future<std::pair<std::string, Result<int>>>> runs;
    runs.reserve(14);
    for (int i = 0; i < 14; ++i) {  // some wait in the session queue
      runs.push_back(std::async(std::launch::async, [&] { return run(*c, "sleep 60"); }));
    }
    std::this_thread::sleep_for(1s);
    auto started = std::chrono::steady_clock::now();
    if (kill) {
      SshTestServer::get().killConnections();
    } else {
      c->close();
    }
    for (auto& r : runs) {
      ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
      EXPECT_FALSE(r.get().second);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    auto after = c->exec("true");
    EXPECT_FALSE(after);
  }
}

// Closes from several threads at once (a disconnect beside a reconnect) all return, and the
// I/O thread is joined only once.
TEST(SshClient, ClosingFromSeveralThreadsAtOnce) {
  for (int round = 0; round < 5; ++round) {
    auto c = connectRoot();
    ASSERT_TRUE(c);
    std::vector<std::thread> closers;
    for (int i = 0; i < 4; ++i) closers.emplace_back([&] { c->close(); });
    for (auto& t : closers) t.join();
    EXPECT_TRUE(c->closed());
  }
}

}  // namespace
}  // namespace kestrava::ssh
