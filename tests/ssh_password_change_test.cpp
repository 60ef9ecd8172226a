// The first-login password change against the real sshd and PAM of the booted test server: an
// account whose server asks for the new password inside the login, one that logs in by password
// and is then forced into passwd on its terminal, a password-quality rule that refuses weak
// passwords, and ordinary accounts that must not be slowed down. The terminal dialog's prompt
// matching is also run on recorded transcripts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <thread>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "ssh/creds.h"
#include "ssh/errors.h"
#include "ssh/expiry_check.h"
#include "ssh/known_hosts.h"
#include "ssh/password_change.h"
#include "ssh/pty_chat.h"
#include "ssh/session.h"
#include "tests/support/bridge_process.h"
#include "tests/support/command_lines.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::ssh {
namespace {

using namespace std::chrono_literals;
using kestrava::testing::ArgvWatch;
using kestrava::testing::BridgeProcess;
using kestrava::testing::ScopedEnv;
using kestrava::testing::SshTestServer;
using kestrava::testing::TempDir;

// Compared against whole results, so the text has to match the program's byte for byte. It is the
// answer when passwd in the session turns down the new password; a refusal inside the login has
// another message, which the keyboard-interactive test checks by its opening words.
const std::string kRefused =
    "VPS từ chối mật khẩu mới — thường do quá ngắn/đơn giản, quá giống mật khẩu cũ, hoặc chưa đủ "
    "độ phức tạp. Hãy thử một mật khẩu mới mạnh hơn (kết hợp chữ hoa, chữ thường, số và ký tự đặc "
    "biệt).";

// `remember` has to equal the last argument of the call under test, because the sentence about the
// stored password is appended only then.
std::string changedMessage(const std::string& user, const std::string& host, bool remember) {
  return "VPS yêu cầu đổi mật khẩu ở lần đăng nhập đầu — Manager đã đặt mật khẩu mới và kết nối " +
         user + "@" + host +
         ". Từ giờ mật khẩu SSH của tài khoản này là mật khẩu bạn vừa đặt, hãy lưu lại cẩn thận." +
         (remember ? " Đã lưu mật khẩu mới (mã hóa) trên máy này." : "");
}

// ---------------------------------------------------------------------------------------------
// Prompt matching on recorded terminal output.

struct Chunk {
  std::chrono::milliseconds after;  // delay before this piece arrives
  std::string bytes;
};

// Plays the pieces into the chat from another thread, as the terminal reader would.
std::thread play(ptyChat& chat, std::vector<Chunk> chunks) {
  // The thread keeps a reference to `chat` but owns its copy of the pieces, so the caller must
  // join it before the chat goes out of scope.
  return std::thread([&chat, chunks = std::move(chunks)] {
    for (const auto& c : chunks) {
      // Delays add up, since each one starts after the previous piece was delivered: pieces at 0,
      // 300 and 200 ms arrive at about 0, 300 and 500 ms, well inside the 1500 ms wait.
      std::this_thread::sleep_for(c.after);
      chat.append(c.bytes);
    }
  });
}

// Each case feeds a fresh chat from a second thread while this one waits, then checks three
// things: which phrase matched, how long a time-out took, and what text is left behind the cursor.
TEST(PtyChat, WaitForOnRecordedTranscripts) {
  // The expected indexes below are positions in this list, so reordering it breaks the cases.
  // "(current) UNIX password: " gives 2: the closing bracket keeps "current unix password" from
  // matching, and "(current)" is found instead.
  const std::vector<std::string> first = {"current password", "current unix password", "(current)",
                                          "new password", "bad password"};
  struct Case {
    const char* name;
    std::vector<Chunk> transcript;
    std::vector<std::string> phrases;
    // Where the wait starts, in bytes. Of "New password: " a cursor of 13 leaves just the final
    // space; of "Retype new password: " a cursor of 6 leaves " new password: ", which ends in a
    // colon and still must not count as a bare prompt.
    size_t cursor;
    int index;         // kTimedOut: time-out
    std::string rest;  // what the cursor has not consumed yet
  };
  constexpr int kTimedOut = ptyChat::kTimedOut;
  // The leftover text shows where a match ends. With "retype" listed first the cursor stops after
  // that word and " new password: " remains; with the list reversed the longer phrase wins and
  // just ": " remains, though both phrases start at the same place.
  const std::vector<Case> cases = {
      {"passwd's first prompt",
       {{0ms, "Changing password for kuser.\r\nCurrent password: "}},
       first,
       0,
       0,
       ": "},
      {"upper case, old PAM wording",
       {{0ms, "(current) UNIX password: "}},
       first,
       0,
       2,
       " UNIX password: "},
      {"the earliest phrase wins over an earlier list entry",
       {{0ms, "New password: BAD PASSWORD: current password reused"}},
       first,
       0,
       3,
       ": BAD PASSWORD: current password reused"},
      {"tie: the earlier list entry wins",
       {{0ms, "Retype new password: "}},
       {"retype", "retype new password"},
       0,
       0,
       " new password: "},
      {"tie, list reversed",
       {{0ms, "Retype new password: "}},
       {"retype new password", "retype"},
       0,
       0,
       ": "},
      {"text before the cursor is consumed", {{0ms, "New password: "}}, first, 13, kTimedOut, " "},
      {"the rest of a prompt whose words matched is no prompt of its own",
       {{0ms, "Retype new password: "}},
       {"current password"},
       6,
       kTimedOut,
       " new password: "},
      {"split across reads",
       {{0ms, "Changing password.\r\nCurr"}, {300ms, "ent pass"}, {200ms, "word: "}},
       first,
       0,
       0,
       ": "},
      {"a prompt in another language: a colon, then quiet",
       {{0ms, "Ändern des Passworts für kuser.\r\nGeben Sie das aktuelle Passwort ein"},
        {300ms, ": "}},
       first,
       0,
       ptyChat::kBarePrompt,
       ""},
      {"nothing known arrives",
       {{0ms, "Last login: Fri Dec 18 07:37:33 2026\r\n"}},
       first,
       0,
       kTimedOut,
       "Last login: Fri Dec 18 07:37:33 2026\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiting types nothing, so the sender is a stub that reports success.
    ptyChat chat([](std::string_view) -> Result<> { return {}; });
    auto feeder = play(chat, c.transcript);
    size_t cursor = c.cursor;
    auto started = std::chrono::steady_clock::now();
    // The wait moves `cursor` past what it matched, which is why the original position stays in
    // `c.cursor` for the time-out check below.
    int r = chat.waitFor(cursor, 1500ms, c.phrases);
    auto took = std::chrono::steady_clock::now() - started;
    // Joined before any check, so the whole transcript has been delivered when the text is
    // compared and the thread cannot outlive `chat`.
    feeder.join();
    EXPECT_EQ(r, c.index);
    if (c.index == kTimedOut) {
      // The lower bound proves that the wait used its full limit instead of giving up early; the
      // upper one allows two poll intervals of lateness.
      EXPECT_GE(took, 1500ms);
      EXPECT_LT(took, 1500ms + 2 * ptyChat::kPollInterval);
      EXPECT_EQ(chat.text().substr(c.cursor), c.rest);
    } else {
      EXPECT_EQ(chat.text().substr(cursor), c.rest);
    }
  }

  // Two prompts that came in one read: the second wait finds the second without new data.
  ptyChat chat([](std::string_view) -> Result<> { return {}; });
  // With a limit of 0 ms the wait still has to look at text that is already there. The first call
  // consumes "Current password" and the second finds "New password" at index 3; the third sees
  // just ": " and times out, because the tail of a matched prompt is not a new one.
  chat.append("Current password: \r\nNew password: ");
  size_t cursor = 0;
  EXPECT_EQ(chat.waitFor(cursor, 0ms, first), 0);
  EXPECT_EQ(chat.waitFor(cursor, 0ms, first), 3);
  EXPECT_EQ(chat.waitFor(cursor, 0ms, first), ptyChat::kTimedOut);
  // The terminal closed: no more waiting.
  chat.finish(0);
  // The limit is 1500 ms, but the result has to be kEnded and not kTimedOut, so a caller can tell
  // a closed terminal from a silent one.
  EXPECT_EQ(chat.waitFor(cursor, 1500ms, first), ptyChat::kEnded);
}

// A terminal that answers each typed line with the next piece of a script, and closes after the
// last one with `exitStatus` when there is one.
struct ScriptedTerminal {
  ScriptedTerminal(std::vector<std::string> replies, std::optional<int> exitStatus)
      : replies(std::move(replies)), chat([this, exitStatus](std::string_view s) -> Result<> {
          // Runs inside the chat's own send, so the reply is already in the chat when the send
          // returns. The lambda holds `this`, so a terminal must stay where it was built.
          typed.emplace_back(s);
          // One typed line releases one reply. Once the script is used up, further lines are still
          // recorded but get no answer, which is how the silent cases come about.
          if (next < this->replies.size()) chat.append(this->replies[next++]);
          // Tests whether a status was given, not its value, so a status of 0 closes the terminal
          // too. Without one it stays open and the dialog has to decide from the text or from
          // silence.
          if (next == this->replies.size() && exitStatus) chat.finish(exitStatus);
          return {};
        }) {
    // The server speaks first, so the opening reply is there before anything is typed. `this->` is
    // needed because the parameter of the same name has been moved from.
    if (!this->replies.empty()) chat.append(this->replies[next++]);
  }
  // `chat` must stay the last member: its callback uses the other three, which therefore have to
  // be built before it and destroyed after it.
  std::vector<std::string> replies;
  size_t next = 0;
  std::vector<std::string> typed;
  ptyChat chat;
};

// Comparing the typed lines exactly checks the order of the answers and also that nothing is typed
// after a refusal, where an extra line could land in a prompt it was not meant for.
TEST(PasswordDialog, FollowsWhatTheServerSays) {
  const std::string cur = "Old-Pass 1";
  const std::string nw = "New-Pass#2026";
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // the first is there before anything is typed
    std::vector<std::string> typed;
    std::optional<PasswordChangeFailure> failure;  // none: success
    std::optional<int> exitStatus = std::nullopt;  // passwd's, after the last reply
  };
  // In another language a refusal looks like a retype prompt. In the Vietnamese case the dialog
  // types the current password, then the new one, gets the refusal with a new colon prompt, and
  // types the new one again as if retyping. The next prompt, where the end was due, is what makes
  // it Rejected.
  const std::vector<Case> cases = {
      {"current, new, retype, done",
       {"Current password: ", "\r\nNew password: ", "\r\nRetype new password: ",
        "\r\npasswd: password updated successfully\r\n"},
       {cur + "\n", nw + "\n", nw + "\n"},
       std::nullopt},
      {"asked for the new password at once",
       {"You are required to change your password.\r\nNew password: ", "\r\nRetype: ",
        "\r\nall authentication tokens updated\r\n"},
       {nw + "\n", nw + "\n"},
       std::nullopt},
      {"done before a retype was asked for",
       {"New password: ", "\r\npassword updated successfully\r\n"},
       {nw + "\n"},
       std::nullopt},
      {"refused after the new password: nothing more typed",
       {"Current password: ", "\r\nNew password: ",
        "\r\nBAD PASSWORD: The password is shorter than 12 characters\r\nNew password: "},
       {cur + "\n", nw + "\n"},
       PasswordChangeFailure::Rejected},
      {"wrong current password",
       {"Current password: ", "\r\npasswd: Authentication token manipulation error\r\n"},
       {cur + "\n"},
       PasswordChangeFailure::Rejected},
      {"silence after the retype counts as done",
       {"New password: ", "\r\nRetype new password: "},
       {nw + "\n", nw + "\n"},
       std::nullopt},
      // A server in another language: prompts by their colon, the end by passwd's exit status.
      {"another language, accepted",
       {"Ändern des Passworts für kuser.\r\nGeben Sie das aktuelle Passwort ein: ",
        "\r\nNeues Passwort: ", "\r\nGeben Sie das neue Passwort erneut ein: ",
        "\r\npasswd: Passwort erfolgreich geändert\r\n"},
       {cur + "\n", nw + "\n", nw + "\n"},
       std::nullopt,
       0},
      {"another language, the new one refused and asked for again",
       {"Đang đổi mật khẩu cho kuser.\r\nMật khẩu hiện tại: ", "\r\nMật khẩu mới: ",
        "\r\nMẬT KHẨU SAI: quá ngắn\r\nMật khẩu mới: ",
        "\r\nMẬT KHẨU SAI: quá ngắn\r\nMật khẩu mới: "},
       {cur + "\n", nw + "\n", nw + "\n"},
       PasswordChangeFailure::Rejected},
      {"another language, wrong current password",
       {"\r\nGeben Sie das aktuelle Passwort ein: ",
        "\r\npasswd: Fehler beim Ändern des Authentifizierungs-Tokens\r\n"},
       {cur + "\n"},
       PasswordChangeFailure::Rejected,
       10},
      {"nothing that looks like a prompt",
       {"Last login: today\r\n"},
       {},
       PasswordChangeFailure::TimedOut},
  };
  // Short limits keep the silent cases quick: both the missing answer after a retype and the
  // transcript without a prompt have to run into one.
  DialogLimits quick{1500ms, 1500ms, 1500ms, 1500ms};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal term(c.replies, c.exitStatus);
    auto r = runPasswordDialog(term.chat, cur, nw, quick);
    // Success becomes an empty optional, so one comparison covers both the outcome and the kind of
    // failure.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().kind), c.failure);
    EXPECT_EQ(term.typed, c.typed);
  }
}

// ---------------------------------------------------------------------------------------------
// Against the real server.

class PasswordChangeTest : public ::testing::Test {
 protected:
  // A successful test leaves its account with a new password that is no longer expired, so the
  // accounts are put back before each test and no test depends on the order they run in.
  PasswordChangeTest() { srv.resetExpiredAccounts(); }
  ~PasswordChangeTest() override { sshDisconnect(s); }

  std::string addr() const { return srv.addr(); }
  // The argument is the prefix of the server's value names: "EXPIRED_PTY" reads EXPIRED_PTY_USER
  // here and EXPIRED_PTY_PASSWORD in password().
  std::string user(const char* who) const { return srv.value(std::string(who) + "_USER"); }
  std::string password(const char* who) const { return srv.value(std::string(who) + "_PASSWORD"); }
  // Stores the server's current key directly, for tests that are not about the NEEDS_TRUST
  // exchange. After a rekey the stored entry is stale.
  void trust() { EXPECT_TRUE(saveKnownHosts({{addr() + ":22", srv.fingerprint()}})); }
  // Tells whether the server accepts the password, not whether the account is usable: an account
  // forced into passwd on its terminal still logs in here with its old password.
  bool logsIn(const std::string& u, const std::string& pw) {
    auto d = sshDial(addr(), 22, u, pw, "");
    if (d.client) d.client->close();
    return d.error.empty();
  }
  // Points the bridge process at the same two directories that `local` and `xdg` set for this
  // process, so a test can read the credentials the bridge wrote.
  std::vector<std::string> bridgeEnv() const {
    return {"LOCALAPPDATA=" + root.path(), "XDG_CONFIG_HOME=" + config.path()};
  }

  SshTestServer& srv =
      SshTestServer::get(SshTestServer::Options{.expiredAccounts = true, .booted = true});
  // Both directories have to be declared before the ScopedEnv members, whose initialisers read
  // their paths.
  TempDir root;
  TempDir config;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
  sshSession s;
};

// Needs no SSH server: a plain listening socket stands in for one, and what counts is that nothing
// ever reaches it.
TEST(PasswordChangeEntry, UnusableNewPasswordsAreRefusedBeforeAnyConnection) {
  TempDir root;
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  sshSession s;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one at bind and getsockname reads it back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), len), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  int port = ntohs(sa.sin_port);

  const std::string current = "Pty-Pass 6";
  struct Case {
    std::string newPassword;
    std::string message;
  };
  // The checks work on the trimmed password and count characters, not bytes. A no-break space is
  // trimmed like a blank, so the second entry counts as empty, and blanks around the current
  // password do not make it a different one.
  const std::vector<Case> cases = {
      {"", "Hãy nhập mật khẩu mới."},
      {" \t\u00a0 ", "Hãy nhập mật khẩu mới."},
      {"Short-7", "Mật khẩu mới nên có tối thiểu 8 ký tự."},
      {"  mậtkhẩu  ", "Mật khẩu mới nên có tối thiểu 8 ký tự."},  // 7 characters, 10 bytes
      {" " + current + " ", "Mật khẩu mới phải khác mật khẩu hiện tại (VPS sẽ từ chối nếu trùng)."},
  };
  for (const auto& c : cases) {
    auto r = sshConnectChangePassword(s, "127.0.0.1", port, "kuser", current, c.newPassword, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message) << "new password [" << c.newPassword << "]";
  }
  // The kernel completes a connection to a listening socket without accept, and that makes the
  // socket readable. A poll that returns 0 at once therefore shows that no call connected.
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was attempted";
  // The calls asked for the password to be remembered, yet a refused one must not leave a
  // credentials file.
  EXPECT_FALSE(files::fileExists(sshCredsFile()));
  ::close(listener);
}

TEST_F(PasswordChangeTest, KeyboardInteractiveExpiryThroughTheBridge) {
  const std::string u = user("EXPIRED_KBDINT");
  const std::string old = password("EXPIRED_KBDINT");
  const std::string fresh = "Kbd-Fresh#2026";
  BridgeProcess bridge(bridgeEnv());
  // The final `true` asks for the password to be remembered, which the stored credentials at the
  // end depend on.
  Json args = {addr(), 22, u, old, true};
  // The order matters: an unknown host key is reported first, SSHTrust accepts the key from that
  // attempt, and only the repeated connect gets far enough to learn that the password has expired.
  EXPECT_EQ(bridge.call("SSHConnect", args)["result"]["message"], "NEEDS_TRUST");
  EXPECT_EQ(bridge.call("SSHTrust")["result"]["ok"], true);
  EXPECT_EQ(bridge.call("SSHConnect", args)["result"], (Json{{"ok", false},
                                                             {"message", "NEEDS_PASSWORD_CHANGE"},
                                                             {"output", ""},
                                                             {"kind", "needsPasswordChange"}}));

  // The server's own quality rule refuses inside the login.
  auto weak = bridge.call("SSHConnectChangePassword", {addr(), 22, u, old, "kestrava123", true});
  EXPECT_EQ(weak["result"]["ok"], false);
  // rfind with position 0 is a prefix test, so the rest of the message may vary.
  EXPECT_EQ(weak["result"]["message"].get<std::string>().rfind(
                "Không đổi được mật khẩu trên VPS. Có thể mật khẩu hiện tại chưa đúng", 0),
            0u)
      << weak.dump();
  EXPECT_EQ(bridge.call("SSHStatus")["result"]["connected"], false);

  // Started before the call and finished after it, so that it covers the whole password change;
  // neither the old nor the new password may turn up.
  ArgvWatch watch({old, fresh});
  auto changed = bridge.call("SSHConnectChangePassword", {addr(), 22, u, old, fresh, true});
  auto leaks = watch.finish();
  EXPECT_EQ(changed["result"], (Json{{"ok", true},
                                     {"message", changedMessage(u, addr(), true)},
                                     {"output", srv.fingerprint()}}));
  EXPECT_EQ(bridge.call("SSHStatus")["result"]["user"], u);
  EXPECT_EQ(leaks, std::vector<std::string>{});

  auto saved = loadSSHCredStore();
  EXPECT_EQ(saved.user, u);
  auto blob = base64::decode(saved.encPassword);
  // An assertion, because the next line dereferences the decoded value. There a failed unprotect
  // turns into "?" and shows up as an ordinary mismatch.
  ASSERT_TRUE(blob);
  EXPECT_EQ(secret::unprotectSecret(*blob).value_or("?"), fresh);
  // The server itself is asked in the end: the new password must open a fresh login and the old
  // one must not.
  EXPECT_TRUE(logsIn(u, fresh));
  EXPECT_FALSE(logsIn(u, old));
}

TEST_F(PasswordChangeTest, InSessionExpiryThroughTheBridge) {
  const std::string u = user("EXPIRED_PTY");
  const std::string old = password("EXPIRED_PTY");
  const std::string fresh = "Pty-Fresh#2026";
  BridgeProcess bridge(bridgeEnv());
  Json args = {addr(), 22, u, old, false};
  EXPECT_EQ(bridge.call("SSHConnect", args)["result"]["message"], "NEEDS_TRUST");
  EXPECT_EQ(bridge.call("SSHTrust")["result"]["ok"], true);
  EXPECT_EQ(bridge.call("SSHConnect", args)["result"]["message"], "NEEDS_PASSWORD_CHANGE");

  auto weak = bridge.call("SSHConnectChangePassword", {addr(), 22, u, old, "kestrava123", false});
  // The whole object is compared, so a refusal must not carry a "kind" field or any output either.
  EXPECT_EQ(weak["result"], (Json{{"ok", false}, {"message", kRefused}, {"output", ""}}));
  EXPECT_EQ(bridge.call("SSHStatus")["result"]["connected"], false);
  // A refused change has to leave the old password valid; the second attempt below relies on it.
  EXPECT_TRUE(logsIn(u, old));

  ArgvWatch watch({old, fresh});
  auto changed = bridge.call("SSHConnectChangePassword", {addr(), 22, u, old, fresh, false});
  auto leaks = watch.finish();
  EXPECT_EQ(changed["result"], (Json{{"ok", true},
                                     {"message", changedMessage(u, addr(), false)},
                                     {"output", srv.fingerprint()}}));
  EXPECT_EQ(bridge.call("SSHStatus")["result"]["user"], u);
  EXPECT_EQ(leaks, std::vector<std::string>{});
  // With `remember` false the account is still stored for next time, but without a password.
  EXPECT_FALSE(loadSSHCredStore().user.empty());
  EXPECT_TRUE(loadSSHCredStore().encPassword.empty());

  // The account is now an ordinary one: its commands run.
  auto d = sshDial(addr(), 22, u, fresh, "");
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_FALSE(accountForcedChange(d.client, u));
  d.client->close();
  EXPECT_FALSE(logsIn(u, old));
}

// sshd runs the forced passwd in the server's own locale, whatever the client sends: on a German
// server its prompts are German, and the dialog goes by their shape and passwd's exit status.
TEST_F(PasswordChangeTest, InSessionExpiryOnAServerInAnotherLanguage) {
  if (!srv.booted()) GTEST_SKIP() << "the namespace server's sshd does not read a locale";
  // This changes the whole server, which other tests use as well, so the guard below restores the
  // stock locale even when an assertion leaves the test early.
  srv.serverSwitch("locale de_DE.UTF-8");
  struct Back {
    SshTestServer& srv;
    ~Back() { srv.exec("/etc/kestrava-server/server-switch locale stock"); }
  } back{srv};
  trust();
  const std::string u = user("EXPIRED_PTY");
  const std::string old = password("EXPIRED_PTY");
  const std::string fresh = "Pty-Fresh#2026";
  // What the user would read in a terminal there.
  auto probe = sshDial(addr(), 22, u, old, "");
  ASSERT_TRUE(probe.error.empty()) << probe.error;
  {
    // The inner scope closes the shell before the client it was opened on is closed.
    auto shell = PtyShell::open(*probe.client);
    ASSERT_TRUE(shell) << shell.error();
    size_t cursor = 0;
    // Proves that the prompts really are German, since otherwise the rest could pass on English
    // ones. The phrase is in lower case because matching ignores case; 0 is its index in the list.
    EXPECT_EQ((*shell)->chat().waitFor(cursor, 10s, {"aktuelle passwort"}), 0)
        << (*shell)->chat().text();
  }
  probe.client->close();

  auto weak = sshConnectChangePassword(s, addr(), 22, u, old, "kestrava123", false);
  EXPECT_EQ(Json(weak), Json(failResult(kRefused)));
  EXPECT_TRUE(logsIn(u, old));
  auto changed = sshConnectChangePassword(s, addr(), 22, u, old, fresh, false);
  EXPECT_EQ(Json(changed), Json(okResult(changedMessage(u, addr(), false), srv.fingerprint())));
  EXPECT_TRUE(logsIn(u, fresh));
}

TEST_F(PasswordChangeTest, DetectionAndItsCostOnOrdinaryAccounts) {
  trust();
  // Returns the answer together with the time it took, as both are checked for each kind of
  // account.
  auto timed = [](auto&& f) {
    auto t0 = std::chrono::steady_clock::now();
    bool r = f();
    return std::make_pair(r, std::chrono::steady_clock::now() - t0);
  };
  auto forced = sshDial(addr(), 22, user("EXPIRED_PTY"), password("EXPIRED_PTY"), "");
  ASSERT_TRUE(forced.error.empty()) << forced.error;
  auto [byNotice, noticeTook] =
      timed([&] { return accountForcedChange(forced.client, "kfirstpty"); });
  EXPECT_TRUE(byNotice);
  EXPECT_LT(noticeTook, 3s);
  // The terminal probe on its own recognises what passwd prints for such an account.
  auto [byProbe, probeTook] = timed([&] { return probeExpiryPTY(forced.client); });
  EXPECT_TRUE(byProbe);
  // Finishing under the limit shows that the probe stops once it recognises the prompt instead of
  // watching to the end.
  EXPECT_LT(probeTook, kExpiryProbeLimit);
  forced.client->close();

  // chage's own report for such an account: its "last password change" line says it must change.
  auto root = sshDial(addr(), 22, "root", srv.value("ROOT_PASSWORD"), "");
  ASSERT_TRUE(root.error.empty()) << root.error;
  // Here root asks about another account, so the answer has to come from the report on that user
  // and not from the connection's own login.
  EXPECT_TRUE(accountForcedChange(root.client, user("EXPIRED_PTY")));
  root.client->close();

  const std::string plain = srv.value("PLAIN_USER");
  auto d = sshDial(addr(), 22, plain, srv.value("PLAIN_PASSWORD"), "");
  ASSERT_TRUE(d.error.empty()) << d.error;
  auto [normal, normalTook] = timed([&] { return accountForcedChange(d.client, plain); });
  EXPECT_FALSE(normal);
  EXPECT_LT(normalTook, 2s) << "an ordinary account paid for a terminal probe";

  // Without chage nothing tells: the probe watches its whole limit, then answers not forced.
  srv.command("exec mount --bind /dev/null /usr/bin/chage");
  auto [blind, blindTook] = timed([&] { return accountForcedChange(d.client, plain); });
  srv.command("exec umount /usr/bin/chage");
  EXPECT_FALSE(blind);
  // At least the full limit, because silence is no proof until the time is up; the 3 s on top
  // leave room for the other steps.
  EXPECT_GE(blindTook, kExpiryProbeLimit);
  EXPECT_LT(blindTook, kExpiryProbeLimit + 3s);
  d.client->close();

  // A new password given for an account that need not change is ignored.
  auto r = sshConnectChangePassword(s, addr(), 22, plain, srv.value("PLAIN_PASSWORD"),
                                    "Never-Set#2026", false);
  // The message is the one for a plain connection, not changedMessage, and the old password still
  // works afterwards, so nothing was changed.
  EXPECT_EQ(r.message, "Đã kết nối " + plain + "@" + addr());
  EXPECT_TRUE(logsIn(plain, srv.value("PLAIN_PASSWORD")));
}

TEST_F(PasswordChangeTest, HostKeyTrustHoldsOnThisPath) {
  const std::string u = user("EXPIRED_PTY");
  const std::string old = password("EXPIRED_PTY");
  // Port 0 is taken as the default port: the call still reaches the server and returns its
  // fingerprint.
  auto first = sshConnectChangePassword(s, addr(), 0, u, old, "Pty-Fresh#2026", false);
  EXPECT_EQ(first.message, "NEEDS_TRUST");
  EXPECT_EQ(first.output, srv.fingerprint());
  // Has to succeed for the next step to mean anything. Without a stored key the new one would
  // merely be unknown and give NEEDS_TRUST again, instead of a mismatch.
  ASSERT_TRUE(sshTrust(s).ok);

  srv.rekey();
  auto changedKey = sshConnectChangePassword(s, addr(), 0, u, old, "Pty-Fresh#2026", false);
  EXPECT_FALSE(changedKey.ok);
  // A changed key ends in a plain failure and not in NEEDS_TRUST, so the caller is not offered to
  // accept it as if the host were new.
  EXPECT_EQ(changedKey.message.rfind("Không đổi được mật khẩu trên VPS", 0), 0u);
  EXPECT_FALSE(sshStatus(s).connected);
  // The new key is stored before the login check; otherwise that dial would fail on the host key
  // and say nothing about the password.
  EXPECT_TRUE(saveKnownHosts({{addr() + ":22", srv.fingerprint()}}));
  EXPECT_TRUE(logsIn(u, old)) << "the password was changed behind a changed host key";
}

}  // namespace
}  // namespace kestrava::ssh
