// Key login through kestrava-bridge against the real sshd: every key type and format made by
// ssh-keygen, passphrases, the SSH agent, each way a key can be wrong, remembered key logins,
// moving a password account to this PC's own key, and switching the server's password login
// off and back on without ever leaving a broken sshd configuration behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/bridge_process.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::BridgeProcess;
using testing::SshTestServer;
using testing::SshTestServerOptions;
using testing::TempDir;

const std::string kPassphrase = "pass phrase 1";

SshTestServer& server() {
  return SshTestServer::get(SshTestServerOptions{.keys = true});
}

// The keys of one test program, made with ssh-keygen as a user would.
class KeyRing {
 public:
  KeyRing() {
    make("ed25519", "-t ed25519", "");
    make("ecdsa", "-t ecdsa", "");
    make("ecdsa-pem", "-t ecdsa -m PEM", "");
    make("rsa", "-t rsa -b 2048", "");
    make("rsa-pem", "-t rsa -b 2048 -m PEM", "");
    make("rsa-pkcs8", "-t rsa -b 2048 -m PKCS8", "");
    make("ed25519-enc", "-t ed25519", kPassphrase);
    make("ecdsa-pem-enc", "-t ecdsa -m PEM", kPassphrase);
    make("rsa-pem-enc", "-t rsa -b 2048 -m PEM", kPassphrase);
    make("stranger", "-t ed25519", "");  // never authorised anywhere
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string publicLine(const std::string& name) const {
    std::string line = testing::readAll(path(name) + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  void make(const std::string& name, const std::string& args, const std::string& passphrase) {
    std::string cmd = "ssh-keygen -q " + args + " -N '" + passphrase + "' -C test-" + name +
                      " -f " + path(name) + " </dev/null >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ssh-keygen failed: " + cmd);
  }
  TempDir dir_;
};

KeyRing& keys() {
  static KeyRing ring;
  return ring;
}

// Appends public keys to an account's authorized_keys on the server, as the account's owner.
void authorize(const std::string& user, const std::vector<std::string>& names) {
  std::string home = user == "root" ? "/root" : "/home/" + user;
  std::string cmd = "mkdir -p " + home + "/.ssh";
  for (const auto& n : names) {
    cmd += " && echo '" + keys().publicLine(n) + "' >>" + home + "/.ssh/authorized_keys";
  }
  cmd += " && chown -R " + user + ":" + user + " " + home + "/.ssh && chmod 700 " + home +
         "/.ssh && chmod 600 " + home + "/.ssh/authorized_keys && echo done";
  ASSERT_EQ(server().exec(cmd), "done\n");
}

// A manager with its own per-user folders (the trust store, saved logins, its own key).
struct Manager {
  TempDir root;
  std::vector<std::string> env(const std::string& agentSocket = "") const {
    return {"LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + root.path() + "/config",
            "SSH_AUTH_SOCK=" + agentSocket};
  }
};

// A connect call, trusting the server's key first when it asks.
Json connect(BridgeProcess& b, const std::string& method, const Json& args) {
  Json r = b.call(method, args)["result"];
  if (r["message"] == "NEEDS_TRUST") {
    EXPECT_EQ(b.call("SSHTrust")["result"]["ok"], true);
    r = b.call(method, args)["result"];
  }
  return r;
}

Json keyArgs(const std::string& user, const std::string& key, const std::string& passphrase,
             bool remember = false, int port = 0) {
  return {server().addr(), port, user, key, passphrase, remember};
}

std::string onServer(const std::string& cmd) {
  return server().exec(cmd);
}

class KeyLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server();
    std::string user = server().value("KEY_USER");
    authorize(user, {"ed25519", "ecdsa", "ecdsa-pem", "rsa", "rsa-pem", "rsa-pkcs8", "ed25519-enc",
                     "ecdsa-pem-enc", "rsa-pem-enc"});
    authorize("root", {"ed25519"});
    authorize(server().value("SUDO_NOPASS_USER"), {"ed25519"});
    authorize(server().value("SUDO_PASS_USER"), {"ed25519"});
  }
  std::string keyUser() const { return server().value("KEY_USER"); }
};

TEST_F(KeyLogin, EveryKeyTypeAndFormatConnects) {
  Manager m;
  BridgeProcess b(m.env());
  struct Case {
    const char* key;
    std::string passphrase;
  };
  for (const Case& c : std::vector<Case>{{"ed25519", ""},
                                         {"ecdsa", ""},
                                         {"ecdsa-pem", ""},
                                         {"rsa", ""},
                                         {"rsa-pem", ""},
                                         {"rsa-pkcs8", ""},
                                         {"ed25519-enc", kPassphrase},
                                         {"ecdsa-pem-enc", kPassphrase},
                                         {"rsa-pem-enc", kPassphrase}}) {
    SCOPED_TRACE(c.key);
    Json r = connect(b, "SSHConnectKey", keyArgs(keyUser(), keys().path(c.key), c.passphrase));
    EXPECT_EQ(r, (Json{{"ok", true},
                       {"message", "Đã kết nối " + keyUser() + "@" + server().addr()},
                       {"output", server().fingerprint()}}));
    Json st = b.call("SSHStatus")["result"];
    EXPECT_EQ(st["auth"], "key");
    EXPECT_EQ(st["user"], keyUser());
  }
  // A key login has no password: sudo that wants one is no right at all, sudo without one is.
  for (auto [user, privileged] : {std::pair{server().value("SUDO_PASS_USER"), false},
                                  std::pair{server().value("SUDO_NOPASS_USER"), true}}) {
    SCOPED_TRACE(user);
    ASSERT_EQ(connect(b, "SSHConnectKey", keyArgs(user, keys().path("ed25519"), ""))["ok"], true);
    Json st = b.call("RemoteStatus")["result"];
    EXPECT_EQ(st["reachable"], true);
    EXPECT_EQ(st["privileged"], privileged);
  }
}

TEST_F(KeyLogin, EachKeyProblemHasItsOwnMessage) {
  Manager m;
  BridgeProcess b(m.env());
  // Trust first, so that every case below reaches its own check.
  ASSERT_EQ(connect(b, "SSHConnectKey", keyArgs(keyUser(), keys().path("ed25519"), ""))["ok"],
            true);
  TempDir junk;
  testing::writeAll(junk.file("notes.txt"), "just some notes\n");
  struct Case {
    std::string key;
    std::string passphrase;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {keys().path("ed25519-enc"), "wrong one", "Sai passphrase của khóa SSH."},
           {keys().path("rsa-pem-enc"), "wrong one", "Sai passphrase của khóa SSH."},
           {keys().path("ecdsa-pem-enc"), "", "được bảo vệ bằng passphrase"},
           {keys().path("ed25519") + ".pub", "", "là khóa công khai (public key)"},
           {junk.file("missing"), "", "Không đọc được tệp khóa SSH: "},
           {junk.file("notes.txt"), "", "không phải khóa SSH riêng tư"},
           {keys().path("stranger"), "",
            "Kết nối SSH thất bại: Khóa SSH này không được VPS chấp nhận cho tài khoản kkey."},
       }) {
    SCOPED_TRACE(c.key + " / " + c.passphrase);
    Json r = b.call("SSHConnectKey", keyArgs(keyUser(), c.key, c.passphrase))["result"];
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["message"].get<std::string>().find(c.message), std::string::npos) << r.dump();
  }
  // The key-only account takes no password at all.
  Json pw = b.call("SSHConnect", {server().addr(), 0, keyUser(), "anything", false})["result"];
  EXPECT_EQ(pw["message"], "Kết nối SSH thất bại: sai tài khoản hoặc mật khẩu SSH.");
}

// ssh-agent for one test, on a socket of its own; ended by its PID.
class Agent {
 public:
  Agent() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket().c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !std::filesystem::exists(socket()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Agent() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string socket() const { return dir_.file("agent.sock"); }
  void add(const std::string& key) {
    std::string cmd = "SSH_AUTH_SOCK=" + socket() + " ssh-add -q " + key + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

TEST_F(KeyLogin, AgentLogsInAndRootTakesOnlyKeysOnItsListener) {
  Agent agent;
  agent.add(keys().path("ed25519"));
  Manager m;
  BridgeProcess b(m.env(agent.socket()));
  int port = std::stoi(server().value("ROOT_KEY_PORT"));
  Json r = connect(b, "SSHConnectKey", keyArgs("root", "", "", false, port));
  EXPECT_EQ(r["ok"], true) << r.dump();
  Json st = b.call("RemoteStatus")["result"];
  EXPECT_EQ(st["isRoot"], true);
  // prohibit-password: root's password is refused there.
  Json pw = b.call("SSHConnect", {server().addr(), port, "root", server().value("ROOT_PASSWORD"),
                                  false})["result"];
  EXPECT_EQ(pw["ok"], false);

  BridgeProcess noAgent(m.env(""));
  Json none = noAgent.call("SSHConnectKey", keyArgs("root", "", "", false, port))["result"];
  EXPECT_NE(none["message"].get<std::string>().find("Không thấy SSH agent"), std::string::npos)
      << none.dump();
}

TEST_F(KeyLogin, RememberedKeyReconnectsAndOlderSavedFilesStillLoad) {
  Manager m;
  std::string creds = m.root.path() + "/Kestrava/manager/ssh-creds.json";
  {
    BridgeProcess b(m.env());
    Json r = connect(b, "SSHConnectKey",
                     keyArgs(keyUser(), keys().path("ed25519-enc"), kPassphrase, true));
    ASSERT_EQ(r["ok"], true) << r.dump();
  }
  std::string file = testing::readAll(creds);
  EXPECT_EQ(file.find(kPassphrase), std::string::npos);
  Json rec = Json::parse(file);
  EXPECT_EQ(rec["auth"], "key");
  EXPECT_FALSE(rec["encPassphrase"].get<std::string>().empty());
  {
    BridgeProcess b(m.env());
    EXPECT_EQ(b.call("SSHSavedCreds")["result"], (Json{{"host", server().addr()},
                                                       {"port", 22},
                                                       {"user", keyUser()},
                                                       {"remembered", true},
                                                       {"auth", "key"},
                                                       {"keyPath", keys().path("ed25519-enc")}}));
    Json r = b.call("SSHConnectSaved")["result"];
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(b.call("SSHStatus")["result"]["auth"], "key");
    // A remembered password login afterwards replaces the remembered key.
    Json pw = b.call("SSHConnect",
                     {server().addr(), 0, "root", server().value("ROOT_PASSWORD"), true})["result"];
    ASSERT_EQ(pw["ok"], true);
  }
  // A file written before key login existed: four keys, a protected password.
  Json old = Json::parse(testing::readAll(creds));
  Json fourKeys = {{"host", old["host"]},
                   {"port", old["port"]},
                   {"user", old["user"]},
                   {"encPassword", old["encPassword"]}};
  testing::writeAll(creds, fourKeys.dump(2));
  BridgeProcess b(m.env());
  EXPECT_EQ(b.call("SSHSavedCreds")["result"], (Json{{"host", server().addr()},
                                                     {"port", 22},
                                                     {"user", "root"},
                                                     {"remembered", true},
                                                     {"auth", "password"},
                                                     {"keyPath", ""}}));
  EXPECT_EQ(b.call("SSHConnectSaved")["result"]["ok"], true);
  EXPECT_EQ(b.call("SSHStatus")["result"]["auth"], "password");
}

TEST_F(KeyLogin, SetUpMovesAPasswordAccountToThisPCsOwnKey) {
  std::string user = server().value("PLAIN_USER");
  std::string dir = "/home/" + user + "/.ssh";
  // A key of the user's own, with no final line break: it must stay as it is.
  std::string theirs = keys().publicLine("stranger");
  ASSERT_EQ(onServer("mkdir -p " + dir + " && printf %s '" + theirs + "' >" + dir +
                     "/authorized_keys && chown -R " + user + ": " + dir + " && chmod 755 " + dir +
                     " && echo done"),
            "done\n");
  Manager m;
  std::string ownKeyPath = m.root.path() + "/Kestrava/manager/ssh-own-key.json";
  {
    BridgeProcess b(m.env());
    Json r = connect(b, "SSHConnect",
                     {server().addr(), 0, user, server().value("PLAIN_PASSWORD"), true});
    ASSERT_EQ(r["ok"], true) << r.dump();
    Json set = b.call("SSHSetUpKeyLogin")["result"];
    ASSERT_EQ(set["ok"], true) << set.dump();
    std::string line = set["output"];
    EXPECT_EQ(line.rfind("ssh-ed25519 ", 0), 0u) << line;
    // Twice: the key is there once.
    EXPECT_EQ(b.call("SSHSetUpKeyLogin")["result"]["ok"], true);
    EXPECT_EQ(onServer("cat " + dir + "/authorized_keys"), theirs + "\n" + line + "\n");
    EXPECT_EQ(onServer("stat -c '%a %U' " + dir + " " + dir + "/authorized_keys"),
              "700 " + user + "\n600 " + user + "\n");
  }
  // The private key is stored only protected; the saved password is gone.
  EXPECT_EQ(testing::readAll(ownKeyPath).find("PRIVATE KEY"), std::string::npos);
  Json rec = Json::parse(testing::readAll(m.root.path() + "/Kestrava/manager/ssh-creds.json"));
  EXPECT_EQ(rec["encPassword"], "");
  EXPECT_EQ(rec["auth"], "key");

  BridgeProcess again(m.env());
  Json saved = again.call("SSHSavedCreds")["result"];
  EXPECT_EQ(saved["auth"], "key");
  EXPECT_EQ(saved["remembered"], true);
  Json r = again.call("SSHConnectSaved")["result"];
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(again.call("SSHStatus")["result"]["auth"], "key");
  Json direct =
      again.call("SSHConnectKey", {server().addr(), 0, user, saved["keyPath"], "", false});
  EXPECT_EQ(direct["result"]["ok"], true) << direct.dump();
}

// On the booted server, whose sshd is a service that systemctl reloads, as on a VPS.
TEST_F(KeyLogin, PasswordLoginSwitchesOffAndBackOnSafely) {
  SshTestServer& srv = SshTestServer::named("booted", {.booted = true});
  auto onServer = [&](const std::string& cmd) { return srv.exec(cmd); };
  const std::string dropIn = "/etc/ssh/sshd_config.d/00-kestrava-password-login.conf";
  auto dropInThere = [&] { return onServer("test -e " + dropIn + " && echo yes || echo no"); };
  // sshd reports the settings of a given connection (Match blocks may differ).
  auto effective = [&] {
    return onServer("sshd -T -C user=root,host=" + srv.value("HOST_ADDR") +
                    ",addr=" + srv.value("HOST_ADDR") + ",laddr=" + srv.addr() +
                    ",lport=22 | grep -i '^passwordauthentication'");
  };
  Json rootByPassword = {srv.addr(), 0, "root", srv.value("ROOT_PASSWORD"), false};
  Json userByPassword = {srv.addr(), 0, srv.value("PLAIN_USER"), srv.value("PLAIN_PASSWORD"),
                         false};
  Manager m;
  BridgeProcess b(m.env());
  ASSERT_EQ(connect(b, "SSHConnect", rootByPassword)["ok"], true);

  // No key proven yet: nothing changes.
  Json early = b.call("RemotePasswordLogin", {false})["result"];
  EXPECT_EQ(early["ok"], false);
  EXPECT_NE(early["message"].get<std::string>().find("chưa đăng nhập được vào VPS bằng khóa"),
            std::string::npos)
      << early.dump();
  EXPECT_EQ(dropInThere(), "no\n");
  ASSERT_EQ(b.call("SSHSetUpKeyLogin")["result"]["ok"], true);

  // A configuration sshd refuses, and a file read before ours that keeps passwords on: both
  // leave no drop-in of ours behind and password login as it was.
  struct Case {
    std::string file, content, message;
  };
  for (const Case& c : std::vector<Case>{
           {"70-broken.conf", "NoSuchKeyword yes", "không hợp lệ"},
           {"0-first.conf", "PasswordAuthentication yes", "được đọc trước"},
       }) {
    SCOPED_TRACE(c.file);
    std::string path = "/etc/ssh/sshd_config.d/" + c.file;
    onServer("echo '" + c.content + "' >" + path);
    Json r = b.call("RemotePasswordLogin", {false})["result"];
    onServer("rm -f " + path);
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["message"].get<std::string>().find(c.message), std::string::npos) << r.dump();
    EXPECT_EQ(dropInThere(), "no\n");
    EXPECT_EQ(effective(), "passwordauthentication yes\n");
  }

  // What cloud images ship: ours still wins.
  onServer("echo 'PasswordAuthentication yes' >/etc/ssh/sshd_config.d/50-cloud-init.conf");
  Json off = b.call("RemotePasswordLogin", {false})["result"];
  EXPECT_EQ(off["ok"], true) << off.dump();
  EXPECT_EQ(effective(), "passwordauthentication no\n");
  {
    Manager other;
    BridgeProcess probe(other.env());
    Json pw = connect(probe, "SSHConnect", userByPassword);
    EXPECT_EQ(pw["ok"], false) << pw.dump();
  }
  {
    BridgeProcess byKey(m.env());
    Json r = byKey.call("SSHConnectSaved")["result"];
    EXPECT_EQ(r["ok"], true) << r.dump();
  }

  Json on = b.call("RemotePasswordLogin", {true})["result"];
  EXPECT_EQ(on["ok"], true) << on.dump();
  EXPECT_EQ(effective(), "passwordauthentication yes\n");
  onServer("rm -f /etc/ssh/sshd_config.d/50-cloud-init.conf");
  Manager other;
  BridgeProcess probe(other.env());
  EXPECT_EQ(connect(probe, "SSHConnect", userByPassword)["ok"], true);
}

}  // namespace
}  // namespace kestrava
