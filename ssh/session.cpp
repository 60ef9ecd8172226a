/*
 * Logs in to a server by password and keeps the outcome as the session's single connection. A
 * connect passes requireTrust, then sshDial, then a forced password change if the account needs
 * one, and ends in installClient. An untrusted host stops the connect with its fingerprint left
 * pending in the session; sshTrust stores that fingerprint, and the caller then connects again.
 * Network and file work happens on local values without `mu`, which is taken to swap fields. Both
 * installing and disconnecting raise `generation`, so work begun for an earlier connection can
 * tell that it is outdated.
 */
#include "ssh/session.h"

#include "platform/text.h"
#include "ssh/creds.h"
#include "ssh/errors.h"
#include "ssh/expiry_check.h"
#include "ssh/known_hosts.h"
#include "ssh/password_change.h"
#include "ssh/reconnect.h"
#include "ssh/tunnel.h"

namespace kestrava::ssh {

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(12);

const char* kPasswordChangeFailed =
    "Không đổi được mật khẩu trên VPS. Có thể mật khẩu hiện tại chưa đúng, hoặc mật khẩu mới quá "
    "yếu / quá giống mật khẩu cũ (VPS thường yêu cầu mạnh hơn). Hãy kiểm tra lại và thử một mật "
    "khẩu mới mạnh hơn.";
const char* kNewPasswordRefused =
    "VPS từ chối mật khẩu mới — thường do quá ngắn/đơn giản, quá giống mật khẩu cũ, hoặc chưa đủ "
    "độ phức tạp. Hãy thử một mật khẩu mới mạnh hơn (kết hợp chữ hoa, chữ thường, số và ký tự đặc "
    "biệt).";
const char* kReloginFailed =
    "Đã đổi mật khẩu trên VPS nhưng chưa đăng nhập lại được bằng mật khẩu mới. Có thể VPS từ chối "
    "mật khẩu mới hoặc cần ít phút. Hãy thử kết nối lại bằng mật khẩu mới bạn vừa đặt.";

void closeClient(const std::shared_ptr<Client>& c) {
  if (c) c->close();
}

std::string trustFileDamagedMessage(const std::string& address) {
  return "Tệp tin cậy khóa host (" + knownHostsFile() +
         ", hoặc bản hỏng được giữ lại bên cạnh nó) bị hỏng và có nhắc tới " + address +
         ", nên Manager không kiểm tra được khóa host của máy chủ này. Để an toàn, Manager không "
         "coi đây là lần kết nối đầu. Hãy sửa tệp đó, hoặc xóa nó (và các bản .damaged-*) nếu "
         "bạn chắc chắn vân tay của máy chủ chưa đổi, rồi kết nối lại.";
}

// What the connect says about the saved password when the user asked to remember it.
std::string rememberNote(const Result<>& saved, bool changed) {
  // An unchanged password that was saved adds no text; a changed one is confirmed, and a failed
  // save is reported although the login itself succeeded.
  if (saved) return changed ? " Đã lưu mật khẩu mới (mã hóa) trên máy này." : "";
  return " Không lưu được mật khẩu trên máy này (" + saved.error() + ") — lần sau hãy nhập lại.";
}

// The host-key check for one dial: records the fingerprint in `slot` and accepts only the key
// stored for `address` in the trust store.
std::function<Result<>(const std::string&)> hostKeyCallback(const std::string& address,
                                                            std::string* slot) {
  return [address, slot](const std::string& fingerprint) -> Result<> {
    // Recorded before the comparison, so the caller has the fingerprint even when the key is
    // refused. `slot` must outlive the dial.
    if (slot != nullptr) *slot = fingerprint;
    auto table = loadKnownHosts();
    auto it = table.find(address);
    if (it == table.end()) {
      return fail("khóa host chưa được tin cậy — cần xác nhận vân tay trước khi kết nối");
    }
    if (it->second == fingerprint) return {};
    return fail("khóa host của máy chủ đã THAY ĐỔI (nghi ngờ giả mạo). Đã lưu " + it->second +
                ", hiện " + fingerprint +
                " — nếu bạn cố ý cài lại VPS thì xóa mục tương ứng trong known_hosts.json");
  };
}

}  // namespace

DialOptions sessionDialOptions(const std::string& host, int port, const std::string& user,
                               std::string* fingerprint) {
  DialOptions o;
  o.address = dialAddress(host, port);
  o.user = user;
  o.connectLimit = kConnectLimit;
  // The trust lookup uses the same address string that is dialled, so both sides agree on how host
  // and port are written.
  o.hostKeyCheck = hostKeyCallback(o.address, fingerprint);
  return o;
}

// Replaces the trust check with one that notes the key and then refuses it, which ends the dial
// before any login as "probe". A failed dial is therefore the normal way to succeed here, and
// `captured` has to be tested before the dial's own result.
tl::expected<std::string, DialError> probeHostKey(const std::string& host, int port) {
  DialOptions o = sessionDialOptions(host, port, "probe");
  std::string captured;
  o.hostKeyCheck = [&captured](const std::string& fp) -> Result<> {
    captured = fp;
    return fail("stop: host key captured");
  };
  auto c = Client::dial(o);
  if (!captured.empty()) return captured;
  if (c) {
    (*c)->close();
    return tl::unexpected(DialError{DialFailure::Other, "ssh: the server showed no host key"});
  }
  return tl::unexpected(c.error());
}

DialResult sshDial(const std::string& host, int port, const std::string& user,
                   const std::string& password, const std::string& newPassword,
                   std::chrono::milliseconds connectLimit) {
  DialResult r;
  // `newUsed` tells that the new password was handed out as an answer, `newNeeded` that one was
  // asked for while none was given. The second counts just when the dial fails: if the password
  // method still lets the account in, the result is a success and sshConnectCore tests for a
  // forced change itself.
  bool newUsed = false;
  bool newNeeded = false;
  DialOptions o = sessionDialOptions(host, port, user, &r.fingerprint);
  o.keyboardInteractive = true;
  o.password = true;
  o.passwordText = password;
  // Overrides the limit from sessionDialOptions, so a caller can choose its own.
  o.connectLimit = connectLimit;
  // Answers one round, one answer per prompt in the same order. A round with one ordinary prompt
  // and two classed as promptNew gives {password, newPassword, newPassword}.
  o.answer = [&](const std::vector<KbdPrompt>& prompts) -> Result<std::vector<std::string>> {
    std::vector<std::string> answers;
    for (const auto& p : prompts) {
      if (classifySSHPrompt(p.text) == promptNew) {
        if (newPassword.empty()) {
          newNeeded = true;
          return fail(errPasswordChangeRequired);
        }
        newUsed = true;
        // Should the server refuse the new password, a password login with the old one would
        // still let this expired account in and pass for the change: no fallback from here on.
        o.password = false;
        answers.push_back(newPassword);
      } else {
        answers.push_back(password);
      }
    }
    return answers;
  };
  auto c = Client::dial(o);
  if (!c) {
    r.passwordChangeRequired = newNeeded;
    // The dial's own text is replaced here, but `failure` keeps the dial's kind; callers have to
    // look at passwordChangeRequired first.
    r.error = newNeeded ? errPasswordChangeRequired : c.error().text;
    r.failure = c.error().kind;
    return r;
  }
  r.client = *c;
  r.effectivePassword = newUsed ? newPassword : password;
  r.changedByServer = newUsed;
  return r;
}

SSHResult sshConnectCore(sshSession& s, const std::string& hostIn, int port,
                         const std::string& userIn, const std::string& password,
                         const std::string& newPassword, bool remember) {
  std::string host = text::trimSpace(hostIn);
  std::string user = text::trimSpace(userIn);
  if (host.empty()) return failResult("Hãy nhập địa chỉ IP hoặc hostname của VPS.");
  if (password.empty()) return failResult("Hãy nhập mật khẩu SSH.");
  if (port == 0) port = 22;

  // Comes before any dial that carries the password, so a first contact returns NEEDS_TRUST
  // without having sent it.
  if (auto untrusted = requireTrust(s, host, port)) return *untrusted;

  if (user.empty()) user = "root";
  auto d = sshDial(host, port, user, password, newPassword);
  if (!d.error.empty()) {
    if (d.passwordChangeRequired) return needsPasswordChange();
    // Once a new password was given, other dial failures are reported as a failed change, whatever
    // their kind.
    if (!newPassword.empty()) return failResult(kPasswordChangeFailed);
    return connectFailed(d.failure, sshErr(DialError{d.failure, d.error}));
  }
  std::shared_ptr<Client> client = d.client;
  std::string fingerprint = d.fingerprint;
  std::string effective = d.effectivePassword;
  bool changed = d.changedByServer;

  // Some servers let an account with an expired password log in and then force it into passwd.
  if (!changed && accountForcedChange(client, user)) {
    // This connection is not used further: the dialog gets the host and login instead, and a fresh
    // dial supplies the final client. Closing it now leaves nothing open on the early returns
    // below, and the session still has its previous connection.
    closeClient(client);
    if (newPassword.empty()) return needsPasswordChange();
    auto dialog = drivePtyPasswordChange(host, port, user, password, newPassword);
    if (!dialog && dialog.error().kind == PasswordChangeFailure::Rejected) {
      return failResult(kNewPasswordRefused);
    }
    if (!dialog) {
      return failResult("Không đổi được mật khẩu trên VPS: " + passwordChangeErr(dialog.error()) +
                        ". Bạn có thể SSH bằng tay để đổi mật khẩu rồi kết nối lại bằng mật khẩu "
                        "mới.");
    }
    // Proves the new password by logging in with it. The empty last argument means that a further
    // demand for a new password counts as a failure instead of being answered.
    auto again = sshDial(host, port, user, newPassword, "");
    if (!again.error.empty()) return failResult(kReloginFailed);
    client = again.client;
    fingerprint = again.fingerprint;
    effective = newPassword;
    changed = true;
  }

  // Installed before the password is saved, so a failed save becomes a note on a working
  // connection.
  installClient(s, client, SSHConn{true, host, port, user, fingerprint, "password"}, effective, {});

  auto saved = saveSSHCreds(host, port, user, effective, remember);
  std::string note = remember ? rememberNote(saved, changed) : "";

  if (changed) {
    std::string msg =
        "VPS yêu cầu đổi mật khẩu ở lần đăng nhập đầu — Manager đã đặt mật khẩu mới và kết nối " +
        user + "@" + host +
        ". Từ giờ mật khẩu SSH của tài khoản này là mật khẩu bạn vừa đặt, hãy lưu lại cẩn thận.";
    return okResult(msg + note, fingerprint);
  }
  return okResult("Đã kết nối " + user + "@" + host + note, fingerprint);
}

std::optional<SSHResult> requireTrust(sshSession& s, const std::string& host, int port) {
  std::string address = dialAddress(host, port);
  auto trusted = loadTrustStore();
  // Checked before the lookup and the probe: a damaged trust file may have held this address, and
  // treating it as a first contact would offer a changed key for trust.
  if (trusted.mayHaveLostPin(address)) return failResult(trustFileDamagedMessage(address));
  if (trusted.hosts.find(address) != trusted.hosts.end()) return std::nullopt;
  auto fp = probeHostKey(host, port);
  if (!fp) return failResult("Không kết nối được để lấy khóa host: " + sshErr(fp.error()));
  // The probe has finished, so `mu` is not held across the network. Both fields change under one
  // lock to stay a matching pair, and a later probe replaces a pair still waiting.
  MutexLock lock(s.mu);
  s.pendingAddr = address;
  s.pendingFp = *fp;
  return failKind(kind::kNeedsTrust, "NEEDS_TRUST", *fp);
}

namespace {

// Swaps the connection and resets what was learned about the old one in a single locked step, so
// no reader sees a new client with old login data. `client` must not be the one already installed,
// since the previous client is closed first.
void replaceClient(sshSession& s, const std::shared_ptr<Client>& client, SSHConn meta,
                   std::string password, KeyAuth keyAuth) EXCLUDES(s.mu) {
  MutexLock lock(s.mu);
  dropTunnelLocked(s);
  if (s.client) s.client->close();
  s.client = client;
  s.meta = std::move(meta);
  s.password = std::move(password);
  s.keyAuth = std::move(keyAuth);
  // Privileges belong to the account that logged in, so they have to be found out again.
  s.priv = privNone;
  s.privKnown = false;
  s.remotePanelPort = 0;
  s.prePublicProxyHost.clear();
  s.changeMu = std::make_shared<std::mutex>();
  ++s.generation;
  s.reconnecting = false;
}

}  // namespace

void installClient(sshSession& s, const std::shared_ptr<Client>& client, SSHConn meta,
                   std::string password, KeyAuth keyAuth) {
  replaceClient(s, client, std::move(meta), std::move(password), std::move(keyAuth));
  // Runs after replaceClient has released `mu`, once the new client and generation are in place.
  watchConnection(s, client);
}

sshSession::~sshSession() {
  MutexLock lock(mu);
  ++generation;
  reconnecting = false;
  // The wait releases `mu`, which lets the threads take it, notice the new generation and count
  // themselves out. With `watchers` at 2, destruction goes on after both have left.
  lock.wait(watchersDone, [this]() REQUIRES(mu) { return watchers == 0; });
}

SSHResult sshConnect(sshSession& s, const std::string& host, int port, const std::string& user,
                     const std::string& password, bool remember) {
  return sshConnectCore(s, host, port, user, password, "", remember);
}

SSHResult sshTrust(sshSession& s) {
  std::string address;
  std::string fp;
  {
    MutexLock lock(s.mu);
    // Taking the pair out empties it, so one confirmation serves one probe: a second call finds
    // nothing pending, and after a failed save the host must be probed again.
    address = std::exchange(s.pendingAddr, std::string());
    fp = std::exchange(s.pendingFp, std::string());
  }
  if (address.empty() || fp.empty()) return failResult("Không có máy chủ nào đang chờ xác nhận.");
  auto table = loadKnownHosts();
  // Adds the address or overwrites the fingerprint already stored for it.
  table[address] = fp;
  if (auto saved = saveKnownHosts(table); !saved) {
    // Unsaved, the trust would be asked for again at every connect: say so now.
    return failResult("Không lưu được khóa host đã tin cậy: " + saved.error());
  }
  return okResult("Đã tin cậy máy chủ.");
}

SSHConn sshStatus(sshSession& s) {
  MutexLock lock(s.mu);
  return s.meta;
}

// Also succeeds with no client, which matters while a lost link is being redialled: the raised
// generation stops that attempt. A host key waiting for trust is left in place.
SSHResult sshDisconnect(sshSession& s) {
  MutexLock lock(s.mu);
  dropTunnelLocked(s);
  if (s.client) {
    s.client->close();
    s.client.reset();
  }
  s.meta = SSHConn{};
  s.password.clear();
  s.keyAuth = KeyAuth{};
  s.priv = privNone;
  s.privKnown = false;
  s.remotePanelPort = 0;
  s.prePublicProxyHost.clear();
  // Dropped without a successor, as the change lock belongs to a connection; replaceClient makes
  // the next one.
  s.changeMu.reset();
  ++s.generation;
  s.reconnecting = false;
  return okResult("Đã ngắt kết nối.");
}

}  // namespace kestrava::ssh
