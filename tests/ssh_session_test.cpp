// The SSH session against the real sshd of testenv/sshd: trust on first use, connect, status,
// failures and their wording, a changed host key, saved credentials and the panel tunnel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/layout.h"
#include "platform/tcp.h"
#include "ssh/creds.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "ssh/tunnel.h"
#include "tests/support/panel_test_server.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::ssh {
namespace {

using kestrava::testing::PanelTestServer;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

class SshSessionTest : public ::testing::Test {
 protected:
  ~SshSessionTest() override { sshDisconnect(s); }

  std::string rootPassword() const { return srv.value("ROOT_PASSWORD"); }
  std::string addr() const { return srv.addr(); }

  // Connects as root, confirming the host key first when asked.
  SSHResult connectTrusted(int port = 0, const std::string& user = "", bool remember = false) {
    auto r = sshConnectCore(s, addr(), port, user, rootPassword(), "", remember);
    if (r.message == "NEEDS_TRUST") {
      EXPECT_TRUE(sshTrust(s).ok);
      r = sshConnectCore(s, addr(), port, user, rootPassword(), "", remember);
    }
    return r;
  }

  SshTestServer& srv = SshTestServer::get();
  TempDir root;
  TempDir config;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
  sshSession s;
};

TEST_F(SshSessionTest, TrustOnFirstUseThenConnect) {
  auto first = sshConnectCore(s, "  " + addr() + " ", 0, " ", rootPassword(), "", false);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.message, "NEEDS_TRUST");
  EXPECT_EQ(first.output, srv.fingerprint());
  EXPECT_FALSE(sshStatus(s).connected);

  auto trusted = sshTrust(s);
  EXPECT_TRUE(trusted.ok);
  EXPECT_EQ(trusted.message, "Đã tin cậy máy chủ.");
  auto again = sshTrust(s);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message, "Không có máy chủ nào đang chờ xác nhận.");
  auto stored = files::readFile(layout::knownHostsFile());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "{\n  \"" + addr() + ":22\": \"" + srv.fingerprint() + "\"\n}");

  auto ok = sshConnectCore(s, "  " + addr() + " ", 0, " ", rootPassword(), "", false);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.message, "Đã kết nối root@" + addr());
  EXPECT_EQ(ok.output, srv.fingerprint());
  auto st = sshStatus(s);
  EXPECT_TRUE(st.connected);
  EXPECT_EQ(st.host, addr());
  EXPECT_EQ(st.port, 22);
  EXPECT_EQ(st.user, "root");
  EXPECT_EQ(st.fingerprint, srv.fingerprint());

  auto bye = sshDisconnect(s);
  EXPECT_TRUE(bye.ok);
  EXPECT_EQ(bye.message, "Đã ngắt kết nối.");
  EXPECT_FALSE(sshStatus(s).connected);
  EXPECT_EQ(sshStatus(s).port, 0);
}

TEST_F(SshSessionTest, Ipv6LiteralIsBracketedInTheKeyAndTheDial) {
  std::string v6 = srv.value("SSHD_ADDR6");
  auto first = sshConnectCore(s, v6, 22, "root", rootPassword(), "", false);
  ASSERT_EQ(first.message, "NEEDS_TRUST");
  ASSERT_TRUE(sshTrust(s).ok);
  EXPECT_EQ(loadKnownHosts(), (KnownHosts{{"[" + v6 + "]:22", srv.fingerprint()}}));
  auto ok = sshConnectCore(s, v6, 22, "root", rootPassword(), "", false);
  EXPECT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(sshStatus(s).host, v6);
}

TEST_F(SshSessionTest, FailuresAreWordedAndLeaveTheSessionAlone) {
  ASSERT_TRUE(connectTrusted().ok);
  ASSERT_TRUE(remoteOpenPanel(s, nullptr).ok);
  const std::string failed = "Kết nối SSH thất bại: ";
  struct Case {
    std::string host;
    int port;
    std::string password;
    std::string message;
  };
  std::vector<Case> cases = {
      {"  ", 22, "x", "Hãy nhập địa chỉ IP hoặc hostname của VPS."},
      {addr(), 22, "", "Hãy nhập mật khẩu SSH."},
      {addr(), 22, "wrong password", failed + "sai tài khoản hoặc mật khẩu SSH."},
      {addr(), 2222, "x",
       "Không kết nối được để lấy khóa host: máy chủ từ chối kết nối — SSH có đang chạy ở cổng "
       "này không?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = sshConnectCore(s, c.host, c.port, "root", c.password, "", false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
  }
  // A trusted address whose server went away.
  auto table = loadKnownHosts();
  table[addr() + ":2222"] = srv.fingerprint();
  EXPECT_TRUE(saveKnownHosts(table));
  auto gone = sshConnectCore(s, addr(), 2222, "root", "x", "", false);
  EXPECT_EQ(gone.message, failed + "máy chủ từ chối kết nối — SSH có đang chạy ở cổng này không?");
  // An IPv6 literal typed with brackets gets bracketed again and fails as an address.
  table["[[::1]]:22"] = srv.fingerprint();
  EXPECT_TRUE(saveKnownHosts(table));
  auto brackets = sshConnectCore(s, "[::1]", 22, "root", "x", "", false);
  EXPECT_EQ(brackets.message.rfind(failed, 0), 0u) << brackets.message;

  auto st = sshStatus(s);
  EXPECT_TRUE(st.connected);
  EXPECT_EQ(st.host, addr());
  EXPECT_TRUE(tcp::connect("127.0.0.1:18443", std::chrono::seconds(2)));
  std::lock_guard lock(s.mu);
  EXPECT_TRUE(s.tunnel);
}

TEST_F(SshSessionTest, ChangedHostKeyIsRefusedUntilTheEntryIsRemoved) {
  ASSERT_TRUE(connectTrusted().ok);
  std::string oldFp = srv.fingerprint();
  srv.rekey();
  ASSERT_NE(srv.fingerprint(), oldFp);
  for (int i = 0; i < 2; ++i) {
    auto r = sshConnectCore(s, addr(), 22, "root", rootPassword(), "", false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(
        r.message,
        "Kết nối SSH thất bại: ssh: handshake failed: khóa host của máy chủ đã THAY ĐỔI (nghi "
        "ngờ giả mạo). Đã lưu " +
            oldFp + ", hiện " + srv.fingerprint() +
            " — nếu bạn cố ý cài lại VPS thì xóa mục tương ứng trong known_hosts.json");
  }
  EXPECT_EQ(sshStatus(s).fingerprint, oldFp);  // the first connection stays

  EXPECT_TRUE(saveKnownHosts({}));
  auto r = sshConnectCore(s, addr(), 22, "root", rootPassword(), "", false);
  EXPECT_EQ(r.message, "NEEDS_TRUST");
  EXPECT_EQ(r.output, srv.fingerprint());
}

// A damaged trust file never turns a pinned host into a first connection: its readable
// entries stay in force, an address it names that cannot be read back is refused, and the file
// is kept aside before a new trust is written.
TEST_F(SshSessionTest, DamagedTrustFileKeepsItsPins) {
  const std::string mine = addr() + ":22";
  const std::string file = knownHostsFile();
  ASSERT_TRUE(files::makeDirs(files::dirName(file), 0755));
  auto write = [&](const std::string& text) { ASSERT_TRUE(files::writeFileAtomic(file, text)); };

  // One entry of another type: the others are still pins, so a changed key is still refused.
  write("{\"10.0.0.9:22\": 7, \"" + mine + "\": \"SHA256:pinned-before\"}");
  EXPECT_EQ(loadKnownHosts(), (KnownHosts{{mine, "SHA256:pinned-before"}}));
  auto changed = sshConnectCore(s, addr(), 22, "root", rootPassword(), "", false);
  EXPECT_NE(changed.message.find("THAY ĐỔI"), std::string::npos) << changed.message;

  // Cut short where our entry stood: never offered as a first use.
  write("{\"10.0.0.9:22\": \"SHA256:other\", \"" + mine + "\": \"SHA256:pinned-be");
  EXPECT_EQ(loadKnownHosts(), (KnownHosts{{"10.0.0.9:22", "SHA256:other"}}));
  auto refused = sshConnectCore(s, addr(), 22, "root", rootPassword(), "", false);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message, "NEEDS_TRUST");
  EXPECT_NE(refused.message.find("bị hỏng"), std::string::npos) << refused.message;

  // A host the damaged file never named is a first use; trusting it keeps the damaged file
  // aside and the readable entries in the new one.
  {
    std::lock_guard lock(s.mu);
    s.pendingAddr = "10.0.0.10:22";
    s.pendingFp = "SHA256:new";
  }
  ASSERT_TRUE(sshTrust(s).ok);
  EXPECT_EQ(loadKnownHosts(),
            (KnownHosts{{"10.0.0.9:22", "SHA256:other"}, {"10.0.0.10:22", "SHA256:new"}}));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(files::dirName(file))) {
    kept += e.path().filename().string().rfind("known_hosts.json.damaged-", 0) == 0;
  }
  EXPECT_EQ(kept, 1);
  // The kept copy still names our address: it is not a first use until the user deals with it.
  EXPECT_NE(sshConnectCore(s, addr(), 22, "root", rootPassword(), "", false).message,
            "NEEDS_TRUST");
}

// Saving that fails is reported: the trust, the forget and the remembered password.
TEST_F(SshSessionTest, FailedSavesAreNotReportedAsDone) {
  ASSERT_TRUE(connectTrusted().ok);
  // A folder where each file should be makes every write and removal of it fail.
  std::filesystem::remove(sshCredsFile());
  ASSERT_TRUE(files::makeDirs(sshCredsFile() + "/blocked", 0755));
  auto remembered = connectTrusted(0, "", true);
  EXPECT_TRUE(remembered.ok);
  EXPECT_NE(remembered.message.find("Không lưu được mật khẩu"), std::string::npos)
      << remembered.message;
  auto forget = sshForget();
  EXPECT_FALSE(forget.ok);
  EXPECT_EQ(forget.message.rfind("Không xóa được thông tin đăng nhập đã lưu: ", 0), 0u);

  std::filesystem::remove(knownHostsFile());
  ASSERT_TRUE(files::makeDirs(knownHostsFile() + "/blocked", 0755));
  {
    std::lock_guard lock(s.mu);
    s.pendingAddr = "10.0.0.10:22";
    s.pendingFp = "SHA256:new";
  }
  auto trust = sshTrust(s);
  EXPECT_FALSE(trust.ok);
  EXPECT_EQ(trust.message.rfind("Không lưu được khóa host đã tin cậy: ", 0), 0u) << trust.message;
}

TEST_F(SshSessionTest, SavedCredentials) {
  ASSERT_TRUE(connectTrusted(0, "", true).ok);
  auto rec = loadSSHCredStore();
  EXPECT_EQ(rec.host, addr());
  EXPECT_EQ(rec.port, 22);
  EXPECT_EQ(rec.user, "root");
  ASSERT_FALSE(rec.encPassword.empty());
  auto file = files::readFile(sshCredsFile());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find(rootPassword()), std::string::npos);
  EXPECT_EQ(file->back(), '}');
  auto creds = sshSavedCreds();
  EXPECT_TRUE(creds.remembered);

  sshDisconnect(s);
  auto saved = sshConnectSaved(s);
  EXPECT_TRUE(saved.ok) << saved.message;
  EXPECT_TRUE(sshStatus(s).connected);
  EXPECT_NE(loadSSHCredStore().encPassword, rec.encPassword);  // protected afresh
  EXPECT_TRUE(sshSavedCreds().remembered);

  // The blob alone, without this user's key, cannot be read.
  {
    TempDir otherUser;
    ScopedEnv otherKey("XDG_CONFIG_HOME", otherUser.path());
    auto r = sshConnectSaved(s);
    EXPECT_EQ(r.message.rfind("Không giải mã được mật khẩu đã lưu: ", 0), 0u) << r.message;
  }
  // A damaged blob is refused, never turned into a wrong password.
  auto good = loadSSHCredStore();
  auto blob = base64::decode(good.encPassword);
  ASSERT_TRUE(blob);
  (*blob)[blob->size() / 2] ^= 0x01;
  ASSERT_TRUE(saveSSHCreds(good.host, good.port, good.user, "", false));
  auto writeEnc = [&](const std::string& enc) {
    Json doc = Json::parse(*files::readFile(sshCredsFile()));
    doc["servers"][0]["encPassword"] = enc;
    doc["servers"][0]["remembered"] = true;
    ASSERT_TRUE(files::writeFileAtomic(sshCredsFile(), dumpPretty(doc)));
  };
  writeEnc(base64::encode(*blob));
  EXPECT_EQ(sshConnectSaved(s).message.rfind("Không giải mã được mật khẩu đã lưu: ", 0), 0u);
  writeEnc("not base64!");
  EXPECT_EQ(sshConnectSaved(s).message, "Dữ liệu đăng nhập đã lưu bị hỏng.");
  writeEnc(good.encPassword.substr(0, good.encPassword.size() - 1));
  EXPECT_EQ(sshConnectSaved(s).message, "Dữ liệu đăng nhập đã lưu bị hỏng.");

  // Remember off keeps the server but drops the password.
  ASSERT_TRUE(connectTrusted(22, "root", false).ok);
  creds = sshSavedCreds();
  EXPECT_EQ(creds.host, addr());
  EXPECT_EQ(creds.port, 22);
  EXPECT_FALSE(creds.remembered);
  EXPECT_EQ(sshConnectSaved(s).message, "Không có mật khẩu đã lưu.");

  for (int i = 0; i < 2; ++i) {
    auto f = sshForget();
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.message, "Đã xóa thông tin đăng nhập đã lưu.");
  }
  EXPECT_FALSE(files::fileExists(sshCredsFile()));
  EXPECT_EQ(sshSavedCreds().host, "");
}

TEST_F(SshSessionTest, TunnelRelaysConcurrentHttpsRequests) {
  PanelTestServer panel(srv.listenInside(8443));
  EXPECT_EQ(remoteOpenPanel(s, nullptr).message, "Chưa kết nối SSH.");
  ASSERT_TRUE(connectTrusted().ok);
  std::vector<std::string> opened;
  auto openURL = [&](const std::string& url) { opened.push_back(url); };
  auto r = remoteOpenPanel(s, openURL);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message,
            "Đã mở SSH tunnel. Panel: https://localhost:18443 — chấp nhận cảnh báo chứng chỉ tự ký "
            "khi trình duyệt hỏi.");
  auto again = remoteOpenPanel(s, openURL);
  EXPECT_EQ(again.message, "Đã mở panel qua tunnel: https://localhost:18443");
  EXPECT_EQ(opened, (std::vector<std::string>{kTunnelURL, kTunnelURL}));

  http::Client browser(http::ClientOptions{.verifyTLS = false, .proxyFromEnv = false});
  std::vector<std::future<Result<http::Response>>> gets;
  gets.reserve(8);
  for (int i = 0; i < 8; ++i) {
    gets.push_back(std::async(std::launch::async, [&, i] {
      return browser.get("https://127.0.0.1:18443/req" + std::to_string(i), 1 << 16);
    }));
  }
  for (int i = 0; i < 8; ++i) {
    auto resp = gets[i].get();
    ASSERT_TRUE(resp) << resp.error();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "panel:/req" + std::to_string(i));
  }

  // Closing stops the listener; the port is free again.
  EXPECT_EQ(remoteCloseTunnel(s).message, "Đã đóng tunnel.");
  EXPECT_EQ(remoteCloseTunnel(s).message, "Đã đóng tunnel.");
  for (int i = 0; i < 50 && tcp::connect("127.0.0.1:18443", std::chrono::seconds(1)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(tcp::connect("127.0.0.1:18443", std::chrono::seconds(1)));

  // A reconnect frees the port of an open tunnel; the next open goes through the new client.
  ASSERT_TRUE(remoteOpenPanel(s, nullptr).ok);
  ASSERT_TRUE(connectTrusted().ok);
  {
    std::lock_guard lock(s.mu);
    EXPECT_FALSE(s.tunnel);
  }
  ASSERT_TRUE(remoteOpenPanel(s, nullptr).ok);
  auto resp = browser.get("https://127.0.0.1:18443/after", 1 << 16);
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_EQ(resp->body, "panel:/after");
}

// Reads until the end of the stream (a reset counts as one); the error otherwise, for instance
// when that takes longer than a few seconds.
std::string readToEnd(tcp::Fd fd, std::string& got) {
  timeval tv{5, 0};
  setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    auto n = tcp::recvSome(fd, buf, sizeof buf);
    if (!n) return n.error().find("reset") != std::string::npos ? "" : n.error();
    if (*n == 0) return "";
    got.append(buf, *n);
  }
}

TEST_F(SshSessionTest, TunnelHalfCloseRefusedStreamAndLostConnection) {
  // A service that answers only after its client has finished sending.
  int lfd = srv.listenInside(7008);
  std::thread answerAtEnd([lfd] {
    int fd = ::accept(lfd, nullptr, nullptr);
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    (void)tcp::sendAll(fd, ("got:" + all).data(), all.size() + 4);
    ::close(fd);
    ::close(lfd);
  });
  ASSERT_TRUE(connectTrusted().ok);
  setRemotePanelPort(s, 7008);
  ASSERT_TRUE(remoteOpenPanel(s, nullptr).ok);
  {
    auto c = tcp::connect("127.0.0.1:18443", std::chrono::seconds(2));
    ASSERT_TRUE(c);
    ASSERT_TRUE(tcp::sendAll(c->fd(), "hello", 5));
    tcp::shutdownWrite(c->fd());
    std::string got;
    EXPECT_EQ("", readToEnd(c->fd(), got));
    EXPECT_EQ(got, "got:hello");
  }
  answerAtEnd.join();

  // Nothing listens there now: each local connection is closed at once, the tunnel stays.
  for (int i = 0; i < 2; ++i) {
    auto c = tcp::connect("127.0.0.1:18443", std::chrono::seconds(2));
    ASSERT_TRUE(c);
    std::string got;
    EXPECT_EQ("", readToEnd(c->fd(), got));
    EXPECT_EQ(got, "");
  }

  // A relayed connection ends when the SSH connection dies; later ones are closed at once.
  remoteCloseTunnel(s);
  int idle = srv.listenInside(7009);
  setRemotePanelPort(s, 7009);
  ASSERT_TRUE(remoteOpenPanel(s, nullptr).ok);
  auto c = tcp::connect("127.0.0.1:18443", std::chrono::seconds(2));
  ASSERT_TRUE(c);
  int accepted = ::accept(idle, nullptr, nullptr);  // the relay reached the service
  ASSERT_GE(accepted, 0);
  auto current = [&] {
    std::lock_guard lock(s.mu);
    return s.client;
  };
  const auto dying = current();
  srv.killConnections();
  std::string got;
  EXPECT_EQ("", readToEnd(c->fd(), got));
  auto after = tcp::connect("127.0.0.1:18443", std::chrono::seconds(2));
  ASSERT_TRUE(after);
  EXPECT_EQ("", readToEnd(after->fd(), got));
  // The session lets the dead connection go by itself (and dials the server again).
  for (int i = 0; i < 100 && current() == dying; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(current(), dying);
  ::close(accepted);
  ::close(idle);
}

TEST_F(SshSessionTest, TunnelPortHeldElsewhereAndPanelPortChoice) {
  ASSERT_TRUE(connectTrusted().ok);
  {
    auto other = tcp::listen("127.0.0.1", kTunnelListenPort);
    ASSERT_TRUE(other);
    auto r = remoteOpenPanel(s, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Không mở được cổng cục bộ 127.0.0.1:18443: ", 0), 0u) << r.message;
    std::lock_guard lock(s.mu);
    EXPECT_FALSE(s.tunnel);
  }
  for (auto [port, expected] : std::vector<std::pair<int, std::string>>{{0, "127.0.0.1:8443"},
                                                                        {-1, "127.0.0.1:8443"},
                                                                        {70000, "127.0.0.1:8443"},
                                                                        {9443, "127.0.0.1:9443"}}) {
    setRemotePanelPort(s, port);
    ASSERT_TRUE(remoteOpenPanel(s, nullptr).ok);
    {
      std::lock_guard lock(s.mu);
      EXPECT_EQ(s.tunnel->remoteAddr(), expected);
    }
    // The panel moved: the tunnel to the old port goes, and the next open reaches the new one.
    setRemotePanelPort(s, 7000);
    {
      std::lock_guard lock(s.mu);
      EXPECT_FALSE(s.tunnel);
    }
    ASSERT_TRUE(remoteOpenPanel(s, nullptr).ok);
    std::lock_guard lock(s.mu);
    EXPECT_EQ(s.tunnel->remoteAddr(), "127.0.0.1:7000");
    dropTunnelLocked(s);
  }
}

}  // namespace
}  // namespace kestrava::ssh
