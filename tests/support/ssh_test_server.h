#pragma once
// The disposable test server of testenv/sshd for one test program: started once, reached over
// a veth pair, torn down at exit. The test program first moves into a network namespace of its
// own, so that parallel test programs never meet on 127.0.0.1 ports such as the tunnel's.
#include <map>
#include <string>
#include <vector>

namespace kestrava::testing {

class SshTestServer {
 public:
  struct Options {
    bool kbdint = false;           // also offer keyboard-interactive login
    bool expiredAccounts = false;  // EXPIRED_* accounts and a strict password-quality rule
  };
  // Starts the server (once per process; later calls return the same one). `kbdint` also offers
  // keyboard-interactive login.
  static SshTestServer& get(bool kbdint = false);
  static SshTestServer& get(const Options& options);
  // Tears it down; also done at exit.
  static void shutdown();

  std::string addr() const { return value("SSHD_ADDR"); }
  int port() const { return std::stoi(value("SSHD_PORT")); }
  std::string fingerprint() const { return value("HOST_KEY_FINGERPRINT"); }
  std::string value(const std::string& key) const;
  // PID of the server's namespace root, for nsenter.
  int nsPid() const { return std::stoi(value("NS_PID")); }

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

  SshTestServer(const SshTestServer&) = delete;
  SshTestServer& operator=(const SshTestServer&) = delete;
  ~SshTestServer();

 private:
  SshTestServer() = default;
  void start(const Options& options);
  std::string readLine();

  std::map<std::string, std::string> values_;
  int pid_ = -1;
  int toScript_ = -1;
  int fromScript_ = -1;
  std::string buf_;
};

// Moves this process into a fresh network namespace with loopback up (once).
void enterPrivateNetwork();

}  // namespace kestrava::testing
