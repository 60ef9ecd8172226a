// The booted Debian test server as a host for the gateway: the distribution's install script
// over TLS, systemd with systemctl and journalctl (unit files, drop-ins, daemon-reload, User=,
// ProtectHome=, restarts, the journal), the updater's path unit, and the engine's one-shot
// flags as the server runs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/base64.h"
#include "ssh/known_hosts.h"
#include "ssh/runner.h"
#include "ssh/session.h"
#include "tests/support/distribution_standin.h"
#include "tests/support/ssh_test_server.h"
#include "tests/support/temp_dir.h"

namespace kestrava::testing {
namespace {

using nlohmann::json;

// The engine's recorded command line is compared with this list as a whole, program path included.
// Positions matter too: index 6 is the panel address, which the drop-in test overwrites.
const std::vector<std::string> kDefaultArgv = {"/opt/kestrava/bin/kestrava",
                                               "-data",
                                               "/opt/kestrava/data",
                                               "-mihomo",
                                               "/opt/kestrava/bin/mihomo",
                                               "-panel",
                                               "127.0.0.1:8443",
                                               "-proxy-host",
                                               "0.0.0.0"};

// What the manager's uninstall runs, plus the drop-in folder it leaves, so each test can start
// from a bare server.
const char* kUninstall =
    "systemctl stop kestrava kestrava-updater.path 2>/dev/null; "
    "systemctl disable kestrava kestrava-updater.path 2>/dev/null; "
    "rm -f /etc/systemd/system/kestrava.service /etc/systemd/system/kestrava-updater.path "
    "/etc/systemd/system/kestrava-updater.service; rm -rf /etc/systemd/system/kestrava.service.d; "
    "systemctl daemon-reload; rm -rf /opt/kestrava; userdel kestrava 2>/dev/null; echo done";

struct Shell {
  std::string out;
  // Stays -1 when the exit status could not be read from the output, so it never passes for a real
  // status of 0.
  int code = -1;
};

// The helpers are static so that the captureless lambdas inside the tests can call them. The
// server is shared, so whatever a test leaves on it is there for the next one; that is why tests
// first install or uninstall, and put back drop-ins, served routes and marker files at their end.
class RemoteHostTest : public ::testing::Test {
 protected:
  static SshTestServer& srv() { return SshTestServer::get({.distribution = true, .booted = true}); }
  static DistributionStandin& dist() { return srv().distribution(); }

  // A command inside the server as root; its combined output and exit status.
  static Shell sh(const std::string& command) {
    // The braces make the redirections cover a whole list of commands: nothing can wait on stdin,
    // and stderr lands in the same text. They do not start a subshell, so a command that calls
    // exit would end the shell before the marker is printed; such a command must come wrapped in
    // parentheses.
    std::string out = srv().exec("{ " + command + "\n} </dev/null 2>&1; echo \"__rc=$?\"");
    // The last marker is the one that counts, in case the command printed the same text itself.
    // For "active\n__rc=0\n" the result is out "active\n" and code 0; the 5 skips "__rc=" and stoi
    // stops at the newline.
    auto at = out.rfind("__rc=");
    if (at == std::string::npos) return {out, -1};
    return {out.substr(0, at), std::stoi(out.substr(at + 5))};
  }
  // Base64 carries quotes, dollar signs, backslashes and newlines past the shell unchanged. The
  // path is not quoted, so it must be a plain one. A failed ASSERT only returns from this helper;
  // the calling test runs on.
  static void writeFile(const std::string& path, const std::string& content) {
    ASSERT_EQ(sh("echo " + base64::encode(content) + " | base64 -d > " + path).code, 0);
  }
  // The product's way of running the install script: downloaded whole, run only when complete.
  static std::string safeInstall() {
    // With -f an HTTP error makes curl fail, and the && then keeps bash from starting. The status
    // is saved in rc before rm would replace it. The text ends in exit, so callers put it in
    // parentheses to end a subshell and not the shell that reports the status.
    return "t=$(mktemp) && curl -fsSL https://" + dist().host() +
           "/install.sh -o \"$t\" && bash \"$t\"; rc=$?; rm -f \"$t\"; exit $rc";
  }
  // An active service is taken as it is, whatever version it runs. Otherwise the distribution is
  // first set back to its plain answers, so that a route changed by an earlier case cannot spoil
  // the install.
  static void ensureInstalled() {
    if (sh("systemctl is-active --quiet kestrava").code == 0) return;
    dist().control(json::object());
    Shell r = sh("(" + safeInstall() + ")");
    ASSERT_EQ(r.code, 0) << r.out;
  }
  // Parsing without exceptions turns a missing or half-written record into a discarded value,
  // which simply differs from the wanted list, so a caller that polls can try again.
  static json engineArgv(const char* file = "engine-argv.json") {
    return json::parse(sh(std::string("cat /opt/kestrava/data/") + file).out, nullptr, false);
  }
  // The engine writes its record once it runs, which may be after systemctl has returned.
  static json engineArgvOnceItIs(const json& want) {
    json got;
    // Up to 80 reads, 100 ms apart. The last one is returned even when it does not match, so the
    // caller's EXPECT_EQ prints what the engine really got.
    for (int waited = 0; waited < 8000; waited += 100) {
      if ((got = engineArgv()) == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return got;
  }
  // Waits until `command` prints something containing `want`.
  static bool eventually(const std::string& command, const std::string& want, int ms = 8000) {
    // Only the pauses count towards `ms`, not the time the commands take, so the real wait can be
    // longer: 8000 means 80 tries.
    for (int waited = 0; waited < ms; waited += 100) {
      if (sh(command).out.find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(RemoteHostTest, InstallScriptOverTlsLaysDownTheWholeInstallation) {
  sh(kUninstall);
  dist().control(json::object());
  Shell r = sh("(" + safeInstall() + ")");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("==> Xong: Kestrava 1.4.0"), std::string::npos) << r.out;

  // The data folder is open to the service account alone, while both programs belong to root with
  // mode 755: the service can run them but not write to them.
  EXPECT_EQ(sh("stat -c '%U %a' /opt/kestrava/data /opt/kestrava/bin/kestrava "
               "/opt/kestrava/bin/mihomo; cat /opt/kestrava/bin/installed-version")
                .out,
            "kestrava 700\nroot 755\nroot 755\n1.4.0\n");
  // Enabled covers the next boot, active covers now. For the path unit, active means that systemd
  // is watching for its file.
  EXPECT_EQ(sh("systemctl is-enabled kestrava kestrava-updater.path; "
               "systemctl is-active kestrava kestrava-updater.path")
                .out,
            "enabled\nenabled\nactive\nactive\n");
  // The engine runs as the service account with exactly the unit's command line, serves its
  // panel and wrote the first admin password.
  EXPECT_EQ(sh("stat -c %U /proc/$(systemctl show -p MainPID --value kestrava)").out, "kestrava\n");
  EXPECT_EQ(engineArgvOnceItIs(kDefaultArgv), json(kDefaultArgv));
  // The panel may open its port a little after the process starts, hence the polling; -k accepts a
  // certificate that curl cannot verify.
  EXPECT_TRUE(eventually("curl -sk https://127.0.0.1:8443/api/version", "\"version\":\"1.4.0\""));
  EXPECT_EQ(sh("test -s /opt/kestrava/data/initial-admin-password.txt").code, 0);
}

TEST_F(RemoteHostTest, ACutDownloadRunsHalfThroughAPipeAndNotAtAllWhenDownloadedFirst) {
  // Cut the script right after it created the service account.
  std::string script = sh("curl -fsSL https://" + dist().host() + "/install.sh").out;
  // The byte offset of this step's heading is later given as cutAfter, so the served script still
  // holds the account creation but nothing of the step that installs the programs. If the heading
  // is not found there is no offset to cut at, and the test stops.
  auto cut = script.find("step \"Cài đặt chương trình");
  ASSERT_NE(cut, std::string::npos);
  struct Case {
    std::string name, command;
    bool accountLeftBehind;
  };
  std::vector<Case> cases = {
      {"piped", "curl -fsSL https://" + dist().host() + "/install.sh | bash", true},
      {"downloaded first", "(" + safeInstall() + ")", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sh(kUninstall);
    // Both commands get the same cut script. Bash runs a pipe's text as it arrives, so the account
    // is created before the break shows; the other way, curl's failure on the short transfer stops
    // everything before bash starts.
    dist().control({{"routes", {{"/install.sh", {{"cutAfter", cut}}}}}});
    Shell r = sh(c.command);
    EXPECT_EQ(sh("id -u kestrava >/dev/null 2>&1").code == 0, c.accountLeftBehind) << r.out;
    // ls exits with 2 when a path named on its command line is missing, which holds in both cases
    // because the cut comes before the programs are installed.
    EXPECT_EQ(sh("ls /opt/kestrava/bin /etc/systemd/system/kestrava.service").code, 2);
  }
  dist().control(json::object());
}

TEST_F(RemoteHostTest, DropInsTakeEffectAtDaemonReloadWithSystemdQuotingRules) {
  ensureInstalled();
  // Quotes, C escapes, specifiers with %%, $$, ${VAR} in place and $VAR split into words.
  writeFile("/tmp/override.conf",
            "# Managed by hand\n[Service]\nEnvironment=\"WORDS=a  b\" PORT=9443\nExecStart=\n"
            "ExecStart=/opt/kestrava/bin/kestrava -data /opt/kestrava/data -mihomo "
            "/opt/kestrava/bin/mihomo -panel 127.0.0.1:${PORT} -proxy-host 0.0.0.0 "
            "-connect-host \"/etc/kv/a%%20b$$X.pem \\x41\\t'q' %n\" $WORDS\n");
  json edited = kDefaultArgv;
  edited[6] = "127.0.0.1:9443";
  // In the quoted argument %% becomes %, $$ becomes $, \x41 becomes A, \t a tab and %n the unit's
  // name, and the quotes keep it one argument despite its blanks. $WORDS stands alone, so "a  b"
  // is split into "a" and "b" and the double blank is lost.
  for (const char* w : {"-connect-host", "/etc/kv/a%20b$X.pem A\t'q' kestrava.service", "a", "b"}) {
    edited.push_back(w);
  }
  // No daemon-reload here on purpose: the next restart has to show that the copied file alone
  // changes nothing.
  sh("mkdir -p /etc/systemd/system/kestrava.service.d && "
     "cp /tmp/override.conf /etc/systemd/system/kestrava.service.d/override.conf");

  // Debian 12's systemd does not even warn: a drop-in folder that was not there at the last
  // reload is not in the paths it watches for changes.
  Shell before = sh("systemctl restart kestrava");
  EXPECT_EQ(before.code, 0);
  EXPECT_EQ(before.out, "");
  // No polling is needed: the record from before the restart and the one after it hold the same
  // list.
  EXPECT_EQ(engineArgv(), json(kDefaultArgv));

  Shell after = sh("systemctl daemon-reload && systemctl restart kestrava");
  EXPECT_EQ(after.out, "");
  // The old record stays in place until the restarted engine writes its own, so a single read
  // could still see the default list.
  EXPECT_EQ(engineArgvOnceItIs(edited), edited);
  // The blank after the port keeps a longer number that begins with 9443 from matching.
  EXPECT_TRUE(eventually("ss -ltn", ":9443 "));

  // Without the empty ExecStart= the drop-in adds a second command, which a simple service
  // refuses.
  sh("sed -i '/^ExecStart=$/d' /etc/systemd/system/kestrava.service.d/override.conf");
  // The anchored sed pattern removed only the line that is exactly "ExecStart=", so the unit's own
  // command and the drop-in's now both count. The reload goes through, and the status 1 is that of
  // the restart.
  Shell bad = sh("systemctl daemon-reload && systemctl restart kestrava");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out,
            "Failed to restart kestrava.service: Unit kestrava.service has a bad unit file "
            "setting.\nSee system logs and 'systemctl status kestrava.service' for details.\n");
  // systemctl only speaks of a bad setting; the actual reason is in the journal.
  EXPECT_NE(
      sh("journalctl -u kestrava -n 5 --no-pager")
          .out.find("kestrava.service: Service has more than one ExecStart= setting, which is only "
                    "allowed for Type=oneshot services. Refusing."),
      std::string::npos);

  // The server goes on to other tests, so the broken drop-in is removed and the check below
  // confirms that the unit's own command line is back.
  sh("rm -rf /etc/systemd/system/kestrava.service.d && systemctl daemon-reload && "
     "systemctl restart kestrava");
  EXPECT_EQ(engineArgvOnceItIs(kDefaultArgv), json(kDefaultArgv));
}

TEST_F(RemoteHostTest, StatesAndExitCodesAsSystemdGivesThem) {
  // systemd fills in ${NAP} but leaves $1, which is inside a longer word, to the shell. After the
  // script, "sh" becomes $0 and "hi" becomes $1, so the unit prints "probe says hi", sleeps 0.3 s
  // and exits with 3.
  writeFile(
      "/etc/systemd/system/probe.service",
      "[Unit]\nDescription=Probe\n[Service]\nExecStart=/bin/sh -c 'echo \"probe says $1\"; "
      "sleep ${NAP}; exit 3' sh hi\nEnvironment=NAP=0.3\n[Install]\nWantedBy=multi-user.target\n");
  struct Case {
    std::string command, out;
    int code;
  };
  // The order matters, as each case builds on the state left by the one before: disabled, enabled,
  // started, failed, disabled again. The probe lives 0.3 s, so it is still active right after the
  // start and has failed after the 0.8 s sleep. That case ends with 0 because is-failed, the last
  // command, succeeds for a failed unit.
  std::vector<Case> cases = {
      {"systemctl is-active nothing-here", "inactive\n", 3},
      {"systemctl is-enabled probe", "disabled\n", 1},
      {"systemctl is-enabled nothing-here",
       "Failed to get unit file state for nothing-here.service: No such file or directory\n", 1},
      {"systemctl start nothing-here",
       "Failed to start nothing-here.service: Unit nothing-here.service not found.\n", 5},
      {"systemctl stop nothing-here",
       "Failed to stop nothing-here.service: Unit nothing-here.service not loaded.\n", 5},
      {"systemctl enable probe",
       "Created symlink /etc/systemd/system/multi-user.target.wants/probe.service → "
       "/etc/systemd/system/probe.service.\n",
       0},
      {"systemctl is-enabled probe", "enabled\n", 0},
      {"systemctl start probe && systemctl is-active probe", "active\n", 0},
      {"sleep 0.8; systemctl is-active probe; systemctl is-failed --quiet probe", "failed\n", 0},
      {"systemctl disable probe",
       "Removed \"/etc/systemd/system/multi-user.target.wants/probe.service\".\n", 0},
      {"systemctl bogus probe", "Unknown command verb bogus.\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Shell r = sh(c.command);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, c.code);
  }
  // The unit's output, then the manager's verdict, in journalctl's short format.
  std::string journal = sh("journalctl -u probe -n 4 --no-pager").out;
  // Time, host and process number change from run to run, so only the program's name and the
  // message are captured: "Dec 15 08:05:09 host sh[123]: probe says hi" becomes "sh: probe says
  // hi".
  std::regex line(R"(^[A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \S+ (\S+)\[\d+\]: (.*)$)");
  std::vector<std::string> got;
  std::istringstream lines(journal);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    got.push_back(m[1].str() + ": " + m[2].str());
  }
  // The unit's first line and the manager's "Started" race (the process runs as soon as it is
  // forked, before the manager writes that it started it): they come in either order.
  ASSERT_EQ(got.size(), 4u) << journal;
  // Only the two racing lines are sorted, and "sh" comes before "systemd". The last two keep their
  // journal order, which is checked too. The size check above also keeps begin() + 2 inside the
  // vector.
  std::sort(got.begin(), got.begin() + 2);
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "sh: probe says hi", "systemd: Started probe.service - Probe.",
                "systemd: probe.service: Main process exited, code=exited, status=3/NOTIMPLEMENTED",
                "systemd: probe.service: Failed with result 'exit-code'."}));
  sh("rm -f /etc/systemd/system/probe.service; systemctl daemon-reload");
}

TEST_F(RemoteHostTest, ProtectHomeHidesHomeFromTheServiceAndRestartsFollowTheUnit) {
  ensureInstalled();
  // A certificate that everyone may read, once under /home and once under /etc.
  ASSERT_EQ(sh("for d in /home/kuser /etc/kv; do mkdir -p $d && chmod 755 $d && "
               "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
               "-subj /CN=t -keyout $d/key.pem -out $d/cert.pem 2>/dev/null && "
               "chmod 644 $d/key.pem $d/cert.pem; done")
                .code,
            0);
  // The restart can succeed although the engine fails a moment later, so the state is asked for
  // only after two seconds. The result is that of is-active, unless an earlier step in the chain
  // failed.
  auto useCert = [](const std::string& dir) {
    writeFile("/tmp/override.conf",
              "[Service]\nExecStart=\nExecStart=/opt/kestrava/bin/kestrava -data "
              "/opt/kestrava/data -mihomo /opt/kestrava/bin/mihomo -panel 127.0.0.1:8443 "
              "-proxy-host 0.0.0.0 -tls-cert " +
                  dir + "/cert.pem -tls-key " + dir + "/key.pem\n");
    return sh(
        "mkdir -p /etc/systemd/system/kestrava.service.d && cp /tmp/override.conf "
        "/etc/systemd/system/kestrava.service.d/override.conf && systemctl daemon-reload "
        "&& systemctl restart kestrava && sleep 2 && systemctl is-active kestrava");
  };
  // The engine cannot read it under /home, fails, and the unit keeps restarting it.
  EXPECT_EQ(sh("sudo -u kestrava cat /home/kuser/cert.pem >/dev/null").code, 0);
  // The service account has just read the same file through sudo, so file modes are not what stops
  // the engine: only inside the unit is /home hidden. "activating" is the state between two
  // restarts, and is-active exits with 3 for it.
  Shell home = useCert("/home/kuser");
  EXPECT_EQ(home.out, "activating\n");
  EXPECT_EQ(home.code, 3);
  EXPECT_TRUE(eventually("journalctl -u kestrava -n 20 --no-pager",
                         "panel certificate: open /home/kuser/cert.pem: permission denied"));
  EXPECT_TRUE(eventually("journalctl -u kestrava -n 20 --no-pager",
                         "kestrava.service: Scheduled restart job, restart counter is at 1."));

  // Same kind of certificate, same modes and same options, only outside /home: now the engine
  // stays up.
  Shell etc = useCert("/etc/kv");
  EXPECT_EQ(etc.out, "active\n");
  sh("rm -rf /etc/systemd/system/kestrava.service.d && systemctl daemon-reload && "
     "systemctl restart kestrava");
}

TEST_F(RemoteHostTest, UpdateRequestRunsTheUpdaterThroughItsPathUnit) {
  ensureInstalled();
  struct Case {
    std::string name, target;
    json control;
    bool ok;
    std::string installed;
  };
  // The cases run in this order on one installation. The first moves it to 1.5.0; the two that
  // fail, one for want of the script and one for a malformed version, must both leave 1.5.0 in
  // place.
  std::vector<Case> cases = {
      {"installs", "1.5.0", json::object(), true, "1.5.0"},
      {"install script unavailable",
       "1.6.0",
       {{"routes", {{"/install.sh", {{"status", 500}}}}}},
       false,
       "1.5.0"},
      {"refuses a version that is no version", "1.7.0;reboot", json::object(), false, "1.5.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dist().control(c.control);
    std::string nonce = "manager-" + c.name.substr(0, 3) + std::to_string(::getpid());
    json request = {{"targetVersion", c.target},
                    {"currentVersion", "1.4.0"},
                    {"requestedAt", "2026-12-15T08:05:09Z"},
                    {"nonce", nonce}};
    writeFile("/opt/kestrava/data/update-request.json", request.dump());
    ASSERT_TRUE(eventually("cat /opt/kestrava/data/update-result.json", nonce, 20000)) << c.name;
    // The updater is a one-shot service: it ends inactive after a good run and failed after a
    // non-zero exit.
    ASSERT_TRUE(eventually("systemctl is-active kestrava-updater", c.ok ? "inactive" : "failed"));
    json result = json::parse(sh("cat /opt/kestrava/data/update-result.json").out);
    EXPECT_EQ(result["ok"], c.ok) << result.dump();
    EXPECT_EQ(result["installedVersion"], c.installed);
    std::string journal = sh("journalctl -u kestrava-updater -n 60 --no-pager").out;
    EXPECT_NE(journal.find("Nhận yêu cầu cập nhật " + nonce), std::string::npos) << journal;
    // "Finished" is systemd's own line for a one-shot service that ended well, so the journal has
    // to agree with the result file.
    EXPECT_NE(journal.find(c.ok ? "Finished kestrava-updater.service - Kestrava updater."
                                : "kestrava-updater.service: Failed with result 'exit-code'."),
              std::string::npos)
        << journal;
  }
  dist().control(json::object());
  EXPECT_EQ(sh("systemctl is-active kestrava").out, "active\n");
  // The answer comes from the running engine and not from a file, so it shows that the new version
  // is the one now serving.
  EXPECT_TRUE(eventually("curl -sk https://127.0.0.1:8443/api/version", "\"version\":\"1.5.0\""));
}

TEST_F(RemoteHostTest, EngineOneShotFlagsWithTheirMarkersAndTheOldEngineSwitch) {
  ensureInstalled();
  // As the service account, the way the manager runs them.
  auto asService = [](const std::string& args) {
    return sh("runuser -u kestrava -- /opt/kestrava/bin/kestrava -data /opt/kestrava/data " + args);
  };
  // With the list gone, numbering starts at 1, which the IDs expected below depend on.
  sh("rm -f /opt/kestrava/data/whitelist.tsv /opt/kestrava/data/old-engine");
  // The shell turns $'...' into it's "mine", a tab and ok, so the note tests quotes and a tab at
  // once on the way to the engine.
  Shell added = asService("-whitelist-add 203.0.113.7/32 -note $'it\\'s \"mine\"\\tok'");
  EXPECT_EQ(added.code, 0);
  EXPECT_NE(added.out.find("WHITELIST_ADDED=203.0.113.7/32\nWHITELIST_ID=1\n"), std::string::npos);
  EXPECT_EQ(engineArgv("oneshot-argv.json").back(), "it's \"mine\"\tok");
  asService("-whitelist-add 198.51.100.0/24");
  // Fields are separated by tabs and the note comes last, with its own tab unescaped. An entry
  // without a note ends after its address.
  EXPECT_EQ(asService("-whitelist-list").out,
            "whitelist: 2 entries\nWHITELIST\t1\t203.0.113.7/32\tit's \"mine\"\tok\n"
            "WHITELIST\t2\t198.51.100.0/24\n");
  EXPECT_EQ(asService("-whitelist-remove 1").out, "WHITELIST_REMOVED=1\n");
  // Removing the same ID again must fail and print no marker, so a caller that looks for the
  // marker cannot take it for a success.
  Shell missing = asService("-whitelist-remove 1");
  EXPECT_NE(missing.code, 0);
  EXPECT_EQ(missing.out.find("WHITELIST_REMOVED="), std::string::npos);

  Shell reset = sh("/opt/kestrava/bin/kestrava -data /opt/kestrava/data -reset-password");
  std::smatch m;
  // Group 1 lets the marker stand at the very start or after a newline; group 2 is the password.
  // The match points into reset.out, which must stay alive and unchanged while m is used.
  ASSERT_TRUE(std::regex_search(reset.out, m, std::regex("(^|\n)NEW_ADMIN_PASSWORD=(\\S+)\n")));
  EXPECT_EQ(sh("cat /opt/kestrava/data/initial-admin-password.txt").out, m[2].str());

  // While this file exists the engine rejects the one-shot flags as unknown and exits with 2. It
  // is removed at the end, since it would change the answers to later calls.
  sh("touch /opt/kestrava/data/old-engine");
  for (const char* flag :
       {"-reset-password", "-whitelist-list", "-whitelist-add 1.2.3.4", "-whitelist-remove 1"}) {
    Shell old = asService(flag);
    EXPECT_NE(old.out.find("flag provided but not defined"), std::string::npos) << flag;
    EXPECT_EQ(old.code, 2);
  }
  sh("rm -f /opt/kestrava/data/old-engine");
}

// The tools are found through SSH as each kind of account finds them: PATH for a plain login,
// sudo's secure_path for root rights; an account without rights may look but not act.
TEST_F(RemoteHostTest, AccountsReachTheToolsThroughSshAndSudo) {
  ensureInstalled();
  TempDir root;
  // Set before saveKnownHosts so that the host key is stored in the temporary folder and not in
  // the settings of whoever runs the test.
  ScopedEnv local{"LOCALAPPDATA", root.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", root.path() + "/config"};
  EXPECT_TRUE(ssh::saveKnownHosts({{srv().addr() + ":22", srv().fingerprint()}}));
  ssh::sshSession s;

  ASSERT_TRUE(ssh::sshConnectCore(s, srv().addr(), 22, srv().value("PLAIN_USER"),
                                  srv().value("PLAIN_PASSWORD"), "", false)
                  .ok);
  // Without polkit (not on a minimal server) the bus refuses outright, with no prompt.
  auto plain = ssh::runOn(s.client, "systemctl is-active kestrava; systemctl restart kestrava");
  EXPECT_EQ(plain.output,
            "active\nFailed to restart kestrava.service: Access denied\n"
            "See system logs and 'systemctl status kestrava.service' for details.\n");
  // The two commands are joined by a semicolon, so both run and the status is that of the refused
  // restart.
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(ssh::runOn(s.client, "journalctl -u kestrava -n 5 --no-pager 2>&1").output,
            "Hint: You are currently not seeing messages from other users and the system.\n"
            "      Users in groups 'adm', 'systemd-journal' can see all messages.\n"
            "      Pass -q to turn off this notice.\n-- No entries --\n");
  ssh::sshDisconnect(s);

  ASSERT_TRUE(ssh::sshConnectCore(s, srv().addr(), 22, srv().value("SUDO_PASS_USER"),
                                  srv().value("SUDO_PASS_PASSWORD"), "", false)
                  .ok);
  // The context carries the client, the way to root rights and the password on to runPriv. This
  // account has to come out as the one whose sudo asks for a password.
  auto ctx = ssh::privCtx(s);
  ASSERT_EQ(ctx.mode, ssh::privSudoPassword);
  auto restart = ssh::runPriv(ctx.client, ctx.mode, ctx.password,
                              "systemctl restart kestrava && systemctl is-active kestrava && "
                              "journalctl -u kestrava -n 1 --no-pager -o cat");
  EXPECT_TRUE(restart.ok()) << restart.output;
  // With -o cat the journal line has no time or host, so the text can be compared exactly; this
  // also shows that no sudo prompt got into the output.
  EXPECT_EQ(restart.output, "active\nStarted kestrava.service - Kestrava gateway.\n");
  ssh::sshDisconnect(s);
}

}  // namespace
}  // namespace kestrava::testing
