// Moving a gateway from one server to another through kestrava-bridge, as the page does it: the
// gateway on test server A is installed and configured, backed up into an archive on this PC
// and restored onto test server B, which starts clean. Damaged archives are refused with B left
// untouched, and a restore whose service cannot start leaves B running as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/base64.h"
#include "platform/targz.h"
#include "remote/backup_archive.h"
#include "tests/support/bridge_process.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::SshTestServer;
using testing::TempDir;

// Lets server B fetch from A's distribution stand-in, as every real server reaches the real
// one: a route to its address and its test CA in B's trust store.
void reachDistribution(SshTestServer& b, const testing::DistributionStandin& dist) {
  std::string addr = dist.host().substr(0, dist.host().rfind(':'));
  b.exec("ip route replace " + addr + "/32 via " + b.value("HOST_ADDR"));
  b.exec("echo " + base64::encode(testing::readAll(dist.caFile())) +
         " | base64 -d >>/etc/ssl/certs/ca-certificates.crt");
}

// What lies in the server's places that a restore may change.
std::string footprint(SshTestServer& srv) {
  return srv.exec(
      "find /opt/kestrava /etc/systemd/system /tmp -printf '%p %s %m %u %T@\\n' 2>/dev/null | "
      "sort; systemctl is-active kestrava");
}

// The archive with one member more, listed in the manifest with its true digest.
std::string withExtraMember(const std::string& archive, const std::string& name) {
  auto contents = remote::checkBackup(archive).value();
  contents.files.push_back({name, 0600, "x"});
  return remote::packBackup(contents).value();
}

// The archive with the engine's command line replaced by one that exits at once.
std::string withFailingService(const std::string& archive) {
  auto contents = remote::checkBackup(archive).value();
  for (auto& f : contents.files) {
    if (f.name == "kestrava.service.d/override.conf") {
      f.data = "[Service]\nExecStart=\nExecStart=/bin/false\n";
    }
  }
  return remote::packBackup(contents).value();
}

class RemoteBackupBridge : public ::testing::Test {
 protected:
  RemoteBackupBridge()
      : a(SshTestServer::get({.distribution = true, .booted = true})),
        b(SshTestServer::named("B", {.booted = true})),
        bridge(env()) {}

  std::vector<std::string> env() {
    testing::pointManagerAt(root.path(), a.distribution(), testing::freeTcpPort());
    return {"LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config"};
  }
  Json call(const std::string& method, const Json& args = Json::array()) {
    auto answer = bridge.call(method, args, std::chrono::minutes(3));
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", Json());
  }
  void connect(SshTestServer& srv) {
    call("SSHDisconnect");
    Json login = {srv.addr(), 22, srv.value("SUDO_PASS_USER"), srv.value("SUDO_PASS_PASSWORD"),
                  false};
    auto first = call("SSHConnect", login);
    if (first["message"] == "NEEDS_TRUST") {
      ASSERT_EQ(call("SSHTrust")["ok"], true);
      first = call("SSHConnect", login);
    }
    ASSERT_EQ(first["ok"], true) << first.dump();
  }
  Json restore(const std::string& path) { return call("RemoteRestore", Json::array({path})); }
  // The status once the panel listens again (at most 20 s).
  Json statusWithPanel() {
    Json st;
    for (int i = 0; i < 100; ++i) {
      st = call("RemoteStatus");
      if (st["panelActive"] == true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return st;
  }

  SshTestServer& a;
  SshTestServer& b;
  TempDir root;
  BridgeProcess bridge;
};

TEST_F(RemoteBackupBridge, MovesTheGatewayToACleanServerAndRefusesDamagedArchives) {
  reachDistribution(b, a.distribution());

  // Server A: installed, configured, two whitelist entries, a new admin password.
  connect(a);
  ASSERT_EQ(call("RemoteInstall")["ok"], true);
  Json cfg = {{"panelHost", "127.0.0.1"},
              {"panelPort", 9443},
              {"proxyHost", "0.0.0.0"},
              {"panelAllowCIDR", "198.51.100.0/24, 203.0.113.9"}};
  auto saved = call("RemoteSetConfig", Json::array({cfg}));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  ASSERT_EQ(call("RemoteWhitelistAdd", {"203.0.113.7", "Văn phòng Hà Nội"})["ok"], true);
  ASSERT_EQ(call("RemoteWhitelistAdd", {"198.51.100.9/32", "Nhà riêng"})["ok"], true);
  auto reset = call("RemoteResetPassword");
  ASSERT_EQ(reset["available"], true) << reset.dump();
  std::string password = reset["password"];
  auto listA = call("RemoteWhitelistList")["entries"];
  auto cfgA = call("RemoteGetConfig")["config"];
  ASSERT_EQ(cfgA["panelPort"], 9443);
  ASSERT_EQ(listA.size(), 2u);

  std::string archive = root.file("vps-a.tar.gz");
  auto backup = call("RemoteBackup", Json::array({archive}));
  ASSERT_EQ(backup["ok"], true) << backup.dump();
  EXPECT_EQ(backup["path"], archive);
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(backup["bytes"], static_cast<int64_t>(st.st_size));
  std::string good = testing::readAll(archive);
  auto contents = remote::checkBackup(good);
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_EQ(contents->host, a.addr());
  EXPECT_FALSE(contents->engineVersion.empty());
  EXPECT_EQ(call("RemoteStatus")["active"], true) << "the backup left A's service running";

  // Server B, clean: damaged archives change nothing there.
  connect(b);
  ASSERT_EQ(call("RemoteStatus")["installed"], false);
  std::string before = footprint(b);
  // A bit flipped in the middle of the compressed stream. A few bits of a deflate stream are
  // padding that inflate skips, and an archive whose bytes come out the same is no damaged one:
  // the flip taken is the first from the middle that changes what the archive holds.
  const auto goodTar = targz::gunzip(good, remote::kBackupMaxSize);
  ASSERT_TRUE(goodTar);
  std::string flipped;
  std::string flip;  // where, and what inflate made of it, for a failure's message
  for (size_t at = good.size() / 2; at < good.size(); ++at) {
    flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    auto tar = targz::gunzip(flipped, remote::kBackupMaxSize);
    flip = "bit 0 of byte " + std::to_string(at) + " of " + std::to_string(good.size()) +
           (tar ? ": inflates to other bytes" : ": " + tar.error());
    if (!tar || *tar != *goodTar) break;
  }
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"truncated.tar.gz", good.substr(0, good.size() * 2 / 3)},
      {"changed.tar.gz", flipped},
      {"escape.tar.gz", withExtraMember(good, "../x")},
  };
  for (const auto& [name, bytes] : damaged) {
    const std::string how = bytes == flipped ? " (" + flip + ")" : "";
    testing::writeAll(root.file(name), bytes);
    auto refused = restore(root.file(name));
    EXPECT_EQ(refused["ok"], false) << name << how;
    EXPECT_NE(refused["message"].get<std::string>().find("Chưa thay đổi gì trên VPS"),
              std::string::npos)
        << name << how << ": " << refused.dump();
  }
  EXPECT_EQ(footprint(b), before);

  // The real restore: B installs the engine and runs A's gateway.
  auto restored = restore(archive);
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_NE(restored["message"].get<std::string>().find(a.addr()), std::string::npos);
  auto status = call("RemoteStatus");
  EXPECT_EQ(status["active"], true) << status.dump();
  EXPECT_EQ(status["panelActive"], true) << "the panel listens on the restored port 9443";
  EXPECT_EQ(call("RemoteGetConfig")["config"], cfgA);
  auto argv = b.engineArgv();
  EXPECT_NE(std::find(argv.begin(), argv.end(), "127.0.0.1:9443"), argv.end());
  EXPECT_EQ(call("RemoteWhitelistList")["entries"], listA);
  EXPECT_EQ(call("RemoteGetPassword")["password"], password);
  EXPECT_EQ(b.exec("stat -c '%U %a' /opt/kestrava/data /opt/kestrava/data/whitelist.tsv"),
            "kestrava 700\nkestrava 600\n");
  EXPECT_EQ(b.exec("ls /tmp | grep -c kestrava-restore"), "0\n") << "the upload is cleaned up";

  // A valid archive whose service cannot start: B goes back to A's gateway, running.
  std::string broken = root.file("broken.tar.gz");
  testing::writeAll(broken, withFailingService(good));
  auto failed = restore(broken);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_NE(failed["message"].get<std::string>().find("đang chạy lại"), std::string::npos)
      << failed.dump();
  status = statusWithPanel();
  EXPECT_EQ(status["active"], true) << status.dump();
  EXPECT_EQ(status["panelActive"], true);
  EXPECT_EQ(call("RemoteWhitelistList")["entries"], listA);
  EXPECT_EQ(b.engineArgv(), argv);
}

}  // namespace
}  // namespace kestrava
