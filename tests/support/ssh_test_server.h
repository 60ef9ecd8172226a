#pragma once
// The disposable test server (testenv/sshd or testenv/server) for one test program: started once,
// reached over a veth pair, torn down at exit. The test program first moves into a network
// namespace of its own, so that parallel test programs never meet on 127.0.0.1 ports such as the
// tunnel's.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrava::testing {

class DistributionStandin;

struct SshTestServerOptions {
  bool kbdint = false;           // also offer keyboard-interactive login
  bool distribution = false;     // also run the distribution stand-in that the server trusts
  bool expiredAccounts = false;  // EXPIRED_* accounts and a strict password-quality rule
  bool keys = false;             // KEY_USER (keys only) and root by key only on ROOT_KEY_PORT
  // A real Debian 12 booted with systemd in a container (testenv/server/server-host.sh): real
  // systemctl, journalctl, PAM, ufw, firewalld, iptables and nft. Otherwise sshd, PAM and sudo
  // alone in namespaces (testenv/sshd/sshd-host.sh), without a service manager or a firewall.
  // KESTRAVA_TEST_SERVER=booted|namespaces in the environment overrides it for the whole test
  // program.
  bool booted = false;
  // The booted server without systemd as init (server-host.sh --init=plain): sshd under a small
  // init, no systemctl that works.
  bool plainInit = false;
};

// The gateway can be installed on the booted server with the distribution's install script. Both
// scripts print the same KEY=VALUE lines and take the same commands.
class SshTestServer {
 public:
  // Starts the server (once per process; later calls return the same one, whatever options
  // they pass: a test program that needs the distribution asks for it in its first call).
  static SshTestServer& get(const SshTestServerOptions& options);
  using Options = SshTestServerOptions;
  static SshTestServer& get(bool kbdint = false) { return get(SshTestServerOptions{kbdint}); }
  // A further server with its own namespaces, address and accounts, started once per name,
  // for tests that need two servers (moving a gateway from one to another). It sits in the
  // same private network as get()'s and is torn down with it.
  static SshTestServer& named(const std::string& name, const SshTestServerOptions& options);
  // Tears it down; also done at exit.
  static void shutdown();

  std::string addr() const { return value("SSHD_ADDR"); }
  int port() const { return std::stoi(value("SSHD_PORT")); }
  std::string fingerprint() const { return value("HOST_KEY_FINGERPRINT"); }
  std::string value(const std::string& key) const;
  // PID of the server's namespace root (the booted server's systemd), for nsenter.
  int nsPid() const { return std::stoi(value("NS_PID")); }
  // Whether this is the booted Debian server (real systemd, ufw, iptables).
  bool booted() const {
    return values_.count("SERVER_KIND") != 0 && value("SERVER_KIND") == "booted";
  }

  // Sends one control command (see sshd-host.sh); the lines it answered before OK.
  std::vector<std::string> command(const std::string& line);
  // Gives the expired accounts back their first password, again to be changed at next login.
  void resetExpiredAccounts();
  // Gives the server a new host key and remembers its fingerprint.
  void rekey();
  // Kills every process serving an SSH connection (the listener stays).
  void killConnections();
  // Moves the calling thread into the server's network namespace: sockets it opens from then on
  // (and threads it starts) live on the server's side, e.g. on the server's 127.0.0.1.
  void enterServerNetwork() const;
  // A socket listening on the server's 127.0.0.1:port.
  int listenInside(int port) const;

  // Runs a shell command inside the server as root (not through SSH); its combined output.
  std::string exec(const std::string& command);
  // One of the booted server's traits (testenv/server/server-switch): "banner on",
  // "chatty on", "shell kadmin fish", "locale de_DE.UTF-8", "sudo off", "dpkg-lock hold 4",
  // "reset"... Throws when the switch refuses.
  void serverSwitch(const std::string& modeAndArgs);
  // Cuts the link to the server at its end (packets vanish, as on a dead route), or restores it.
  void setLink(bool up) { command(up ? "link up" : "link down"); }
  // The arguments the installed gateway engine last started with, as it recorded them; empty
  // when there is no record.
  std::vector<std::string> engineArgv();
  // Makes the booted server's journal hold lines of `unit` (a service of that name, started
  // here once per unit, whose output goes to the journal as a gateway's does): each line
  // appended to the returned file, a path on this side, becomes one entry of `unit`.
  std::string journalFeed(const std::string& unit);

  // The distribution stand-in started with the server (options.distribution); its host() is
  // the address both this process and the server reach it at. Throws when it was not asked for.
  DistributionStandin& distribution();

  SshTestServer(const SshTestServer&) = delete;
  SshTestServer& operator=(const SshTestServer&) = delete;
  ~SshTestServer();

 private:
  SshTestServer();
  void start(const SshTestServerOptions& options);
  std::string readLine();

  std::map<std::string, std::string> values_;
  int pid_ = -1;
  int toScript_ = -1;
  int fromScript_ = -1;
  std::string buf_;
  std::unique_ptr<DistributionStandin> distribution_;
  std::set<std::string> feeds_;
};

// Moves this process into a fresh network namespace with loopback up (once).
void enterPrivateNetwork();

}  // namespace kestrava::testing
