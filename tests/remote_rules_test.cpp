// The server operations' own rules, without a server: reading the status probe, the server's
// configuration checks and its drop-in text, the JSON copy read back, the update request, the
// reset output and the whitelist listing.
#include <gtest/gtest.h>

#include <optional>

#include "remote/password.h"
#include "remote/server_config.h"
#include "remote/service.h"
#include "remote/status.h"
#include "remote/update_request.h"
#include "remote/whitelist.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

TEST(RemoteStatusProbe, ReadsTheFourLines) {
  struct Case {
    std::string output;
    bool installed, active;
    std::string version;
    bool panel;
  } cases[] = {
      {"INSTALLED:yes\nACTIVE:active\nVERSION:v1.2.3\nPANEL:yes\n", true, true, "v1.2.3", true},
      {"INSTALLED:no\nACTIVE:inactive\nVERSION:\nPANEL:no\n", false, false, "", false},
      // Only the exact words count; any other state is not active.
      {"INSTALLED:yes \r\nACTIVE:activating\r\nPANEL:Yes\r\n", true, false, "", false},
      {"ACTIVE:failed\nVERSION:1.0\n", false, false, "1.0", false},
      // Later lines win; unknown and indented lines are read after trimming or ignored.
      {"noise\nVERSION:1\n  VERSION:2  \nINSTALLED: yes\n", false, false, "2", false},
      {"", false, false, "", false},
  };
  for (const auto& c : cases) {
    RemoteStatus st;
    parseStatusOutput(c.output, st);
    EXPECT_EQ(st.installed, c.installed) << c.output;
    EXPECT_EQ(st.active, c.active) << c.output;
    EXPECT_EQ(st.version, c.version) << c.output;
    EXPECT_EQ(st.panelActive, c.panel) << c.output;
  }
}

TEST(RemoteStatusProbe, RecordKeysInOrder) {
  EXPECT_EQ(Json(RemoteStatus{}).dump(),
            R"({"reachable":false,"isRoot":false,"privileged":false,"privMethod":"",)"
            R"("installed":false,"active":false,"version":"","panelActive":false,"message":"",)"
            R"("lastJob":null})");
}

GatewayConfig base() {
  return remoteDefaultGatewayConfig();
}

TEST(RemoteConfigRules, Validation) {
  const std::string pair = "cần cung cấp CẢ chứng chỉ và khóa TLS, hoặc để trống cả hai";
  const std::string blank = "đường dẫn TLS không được chứa khoảng trắng hoặc dấu gạch chéo ngược";
  const std::string home =
      "chứng chỉ TLS dưới /root hoặc /home không đọc được bởi dịch vụ (ProtectHome). Hãy đặt "
      "tại /etc/ssl hoặc /opt/kestrava";
  struct Case {
    const char* what;
    std::function<void(GatewayConfig&)> change;
    std::string error;
  } cases[] = {
      {"panel host", [](auto& c) { c.panelHost = "a b"; },
       "host panel không hợp lệ: không được chứa khoảng trắng, dấu gạch chéo ngược hoặc dấu nháy"},
      {"proxy host", [](auto& c) { c.proxyHost = "1.2.3.4:80"; },
       "proxy host không hợp lệ: chỉ nhập host, không kèm cổng"},
      {"connect host", [](auto& c) { c.connectHost = "x'y"; },
       "địa chỉ quảng bá không hợp lệ: không được chứa khoảng trắng, dấu gạch chéo ngược hoặc "
       "dấu nháy"},
      {"connect host unspecified", [](auto& c) { c.connectHost = " :: "; },
       "địa chỉ quảng bá không được là 0.0.0.0/:: — hãy nhập IP công khai của VPS"},
      // The allow list is tested before the port.
      {"allow list and port",
       [](auto& c) {
         c.panelAllowCIDR = "10.0.0.0/33";
         c.panelPort = 0;
       },
       "danh sách IP được phép vào panel không hợp lệ: dải CIDR \"10.0.0.0/33\" không hợp lệ"},
      {"port", [](auto& c) { c.panelPort = 65536; }, "cổng panel phải trong khoảng 1–65535"},
      {"cert without key", [](auto& c) { c.tlsCertFile = "/home/u/c pem"; }, pair},
      {"cert under home, key fine",
       [](auto& c) {
         c.tlsCertFile = "/home/user/cert.pem";
         c.tlsKeyFile = "/etc/ssl/key.pem";
       },
       home},
      {"blank beats home",
       [](auto& c) {
         c.tlsCertFile = "/home/user/my cert.pem";
         c.tlsKeyFile = "/etc/ssl/key.pem";
       },
       blank},
      {"cert fully before key",
       [](auto& c) {
         c.tlsCertFile = "/root/c.pem";
         c.tlsKeyFile = "/etc/k\\ey";
       },
       home},
      {"key with a tab",
       [](auto& c) {
         c.tlsCertFile = "/etc/c.pem";
         c.tlsKeyFile = "/etc/k\tey";
       },
       blank},
      {"key under root",
       [](auto& c) {
         c.tlsCertFile = "/etc/c.pem";
         c.tlsKeyFile = "/root";
       },
       home},
  };
  for (const auto& c : cases) {
    GatewayConfig cfg = base();
    c.change(cfg);
    auto r = normalizeRemoteGatewayConfig(cfg);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(RemoteConfigRules, NormalisedRecord) {
  GatewayConfig in;
  in.panelHost = "  ";
  in.proxyHost = "";
  in.connectHost = " 203.0.113.9 ";
  in.panelAllowCIDR = " 10.0.0.0/8 , ,1.2.3.4 ";
  in.panelPort = 9443;
  in.nativeInbound = true;
  in.tlsCertFile = " /etc/kv/a%20b$X.pem ";
  in.tlsKeyFile = "/opt/kestrava/k.pem";
  in.lanPublic = true;
  auto r = normalizeRemoteGatewayConfig(in);
  ASSERT_TRUE(r) << r.error();
  GatewayConfig want;
  want.panelHost = "127.0.0.1";
  want.proxyHost = "0.0.0.0";
  want.connectHost = "203.0.113.9";
  want.panelAllowCIDR = "10.0.0.0/8,1.2.3.4";
  want.panelPort = 9443;
  want.nativeInbound = true;
  want.tlsCertFile = "/etc/kv/a%20b$X.pem";
  want.tlsKeyFile = "/opt/kestrava/k.pem";
  EXPECT_EQ(*r, want);
}

TEST(RemoteConfigRules, ProtectedHomePaths) {
  for (const char* p : {"/root", "/home", " /home/u/c.pem ", "/root/x", "/home/"}) {
    EXPECT_TRUE(isProtectedHomePath(p)) << p;
  }
  for (const char* p : {"/homes/x", "/rootfs", "home/u", "/Home/u", "", "/etc/ssl/home/x"}) {
    EXPECT_FALSE(isProtectedHomePath(p)) << p;
  }
}

TEST(RemoteConfigRules, DropInText) {
  const std::string head =
      "# Managed by Kestrava Manager — do not edit by hand.\n[Service]\nExecStart=\n"
      "ExecStart=/opt/kestrava/bin/kestrava -data /opt/kestrava/data -mihomo "
      "/opt/kestrava/bin/mihomo -panel ";
  EXPECT_EQ(remoteOverrideUnit(base()), head + "127.0.0.1:8443 -proxy-host 0.0.0.0\n");

  GatewayConfig all = base();
  all.panelHost = "::1";
  all.panelPort = 9443;
  all.proxyHost = "::";
  all.connectHost = "2001:db8::5";
  all.panelAllowCIDR = "10.0.0.0/8,2001:db8::/32";
  all.nativeInbound = true;
  all.tlsCertFile = "/etc/ssl/c.pem";
  all.tlsKeyFile = "/etc/ssl/k.pem";
  EXPECT_EQ(remoteOverrideUnit(all),
            head +
                "[::1]:9443 -proxy-host :: -connect-host 2001:db8::5 -panel-allow-cidr "
                "10.0.0.0/8,2001:db8::/32 -native-inbound -tls-cert /etc/ssl/c.pem -tls-key "
                "/etc/ssl/k.pem\n");

  // systemd would expand %-specifiers and $-variables (doubled) and take quotes as quoting and
  // a lone ";" as a separator (escaped).
  GatewayConfig odd = base();
  odd.tlsCertFile = "/etc/kv/a%20b$X.pem";
  odd.tlsKeyFile = "/etc/kv/${K}%%.pem";
  EXPECT_EQ(remoteOverrideUnit(odd), head +
                                         "127.0.0.1:8443 -proxy-host 0.0.0.0 -tls-cert "
                                         "/etc/kv/a%%20b$$X.pem -tls-key /etc/kv/$${K}%%%%.pem\n");
  odd.tlsCertFile = "/etc/kv/it's\"q\".pem";
  odd.tlsKeyFile = ";";
  EXPECT_EQ(remoteOverrideUnit(odd), head +
                                         "127.0.0.1:8443 -proxy-host 0.0.0.0 -tls-cert "
                                         "/etc/kv/it\\'s\\\"q\\\".pem -tls-key \\;\n");
}

TEST(RemoteConfigRules, LastLine) {
  struct Case {
    std::string output, want;
  } cases[] = {
      {"active\n", "active"},
      {"sleep noise\n  active  \n\n \n", "active"},
      {"inactive\r\n", "inactive"},
      {"one\ntwo", "two"},
      {" \n\t\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lastLine(c.output), c.want) << c.output;
}

TEST(RemoteConfigRules, CopyReadBack) {
  GatewayConfig defaults = base();
  GatewayConfig taken = base();
  taken.panelHost = "0.0.0.0";
  taken.panelPort = 9443;
  taken.connectHost = "";
  taken.nativeInbound = true;
  GatewayConfig badList = base();
  badList.panelPort = 9000;
  badList.connectHost = "203.0.113.1";
  struct Case {
    std::string copy;
    GatewayConfig want;
  } cases[] = {
      {"", defaults},
      {"not json", defaults},
      {R"({"panelPort": "9443"})", defaults},  // a wrongly typed value spoils the whole copy
      {R"([1,2])", defaults},
      {R"({"panelHost":" 0.0.0.0 ","PANELPORT":9443,"proxyHost":"  ","connectHost":" ",)"
       R"("nativeInbound":true,"lanPublic":true,"extra":[1]})",
       taken},
      {R"({"panelPort":70000})", defaults},
      {R"({"panelAllowCIDR":"10.0.0.0/99","panelPort":9000,"connectHost":"203.0.113.1"})", badList},
  };
  for (const auto& c : cases) EXPECT_EQ(configFromCopy(c.copy), c.want) << c.copy;

  GatewayConfig listed = base();
  listed.panelAllowCIDR = "10.0.0.0/8,1.2.3.4";
  EXPECT_EQ(configFromCopy(R"({"panelAllowCIDR":" 10.0.0.0/8, ,1.2.3.4"})"), listed);
}

// A change of the configuration starts only from a copy that was read whole: no copy yet means
// the defaults, anything else that is not a whole valid copy is an error.
TEST(RemoteConfigRules, ReadForAChange) {
  GatewayConfig taken = base();
  taken.panelPort = 9443;
  struct Case {
    std::string output;
    bool commandOk;
    std::optional<GatewayConfig> want;
  } cases[] = {
      {"KESTRAVA-NO-COPY\n", true, base()},
      {"motd line\nKESTRAVA-COPY-BEGIN\n{\"panelPort\": 9443}\nKESTRAVA-COPY-END\n", true, taken},
      {"KESTRAVA-COPY-BEGIN\n{\"panelPort\": 94\nKESTRAVA-COPY-END\n", true, std::nullopt},
      {"KESTRAVA-COPY-BEGIN\n\nKESTRAVA-COPY-END\n", true, std::nullopt},
      {"KESTRAVA-COPY-BEGIN\n{\"panelPort\": \"9443\"}\nKESTRAVA-COPY-END\n", true, std::nullopt},
      {"KESTRAVA-COPY-BEGIN\ncat: Permission denied\n", false, std::nullopt},
      {"KESTRAVA-NO-COPY\n", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = configFromReadOutput(c.output, c.commandOk);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.output;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.output;
    }
  }
}

TEST(RemoteConfigRules, SavedNotes) {
  const std::string saved = "Đã lưu cấu hình và khởi động lại dịch vụ trên VPS.";
  const std::string tunnel =
      " Lưu ý: panel bind ngoài loopback — tunnel của Manager chỉ hoạt động khi panel bind "
      "127.0.0.1 hoặc 0.0.0.0.";
  const std::string selfSigned =
      " Ngoài ra panel công khai với chứng chỉ tự ký sẽ bị trình duyệt cảnh báo.";
  struct Case {
    std::string host;
    std::string cert;
    std::string want;
  } cases[] = {
      {"10.0.0.5", "", saved + tunnel + selfSigned},
      {"10.0.0.5", "/etc/ssl/c.pem", saved + tunnel},
      {"0.0.0.0", "", saved + selfSigned},
      {"::", "", saved + selfSigned},
      {"localhost", "", saved},
      {"::1", "", saved},
  };
  for (const auto& c : cases) {
    GatewayConfig cfg = base();
    cfg.panelHost = c.host;
    cfg.tlsCertFile = c.cert;
    EXPECT_EQ(savedConfigMessage(cfg), c.want) << c.host;
  }
}

TEST(RemoteUpdateRequest, FileBytes) {
  using namespace std::chrono;
  auto at = system_clock::time_point(seconds(1740816309)) + milliseconds(999);
  EXPECT_EQ(updateRequestJSON("1.4.2", "1.3.0", at, 1740816309123456789ull),
            R"({"targetVersion":"1.4.2","currentVersion":"1.3.0",)"
            R"("requestedAt":"2025-03-01T08:05:09Z","nonce":"manager-d84rvo5ey80l"})");
  EXPECT_EQ(base36(0), "0");
  EXPECT_EQ(base36(35), "z");
  EXPECT_EQ(base36(36), "10");
  for (auto [in, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"v1.4.2", "1.4.2"}, {"V1.4.2", "V1.4.2"}, {"vv1", "v1"}, {"1.0", "1.0"}, {"", ""}}) {
    EXPECT_EQ(withoutLeadingV(in), want) << in;
  }
}

TEST(RemotePasswordReset, OutputAlone) {
  const std::string done = "Đã đặt lại mật khẩu.";
  std::string noise(2000, 'x');
  struct Case {
    std::string output;
    bool decided;
    bool available;
    std::string password;
    std::string message;
  } cases[] = {
      {"stopping\nNEW_ADMIN_PASSWORD=s3cr3t\n", true, true, "s3cr3t", done},
      {"  NEW_ADMIN_PASSWORD=s3cr3t  \r\n", true, true, "s3cr3t", done},
      {"flag provided but not defined: -reset-password\nNEW_ADMIN_PASSWORD=x\n", true, false, "",
       "Binary kestrava trên VPS chưa hỗ trợ -reset-password. Hãy Cập nhật lên bản mới rồi thử "
       "lại."},
      {noise, true, false, "", "Đặt lại thất bại. Chi tiết: …" + std::string(500, 'x')},
      // The marker occurs but carries nothing usable: the password file decides.
      {"see NEW_ADMIN_PASSWORD=abc\n", false, false, "", ""},
      {"NEW_ADMIN_PASSWORD=\n", false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = resetOutcome(c.output);
    ASSERT_EQ(r.has_value(), c.decided) << c.output;
    if (!r) continue;
    EXPECT_EQ(r->available, c.available);
    EXPECT_EQ(r->username, c.available ? "admin" : "");
    EXPECT_EQ(r->password, c.password);
    EXPECT_EQ(r->message, c.message);
  }
}

TEST(RemoteWhitelistRules, ListingLines) {
  std::string output =
      "whitelist: 4 entries\n"
      "WHITELIST\t1\t1.2.3.4\n"
      "WHITELIST\t2\t10.0.0.0/8\tnote \"with\"\ttabs\t\r\r\n"
      "WHITELIST\tonly\n"
      " WHITELIST\t9\t9.9.9.9\n"
      "WHITELISTX\t8\t8.8.8.8\n"
      "WHITELIST\t3\t::1\t\n";
  std::vector<WhitelistEntry> want = {
      {"1", "1.2.3.4", ""}, {"2", "10.0.0.0/8", "note \"with\"\ttabs\t"}, {"3", "::1", ""}};
  EXPECT_EQ(parseWhitelist(output), want);
  EXPECT_TRUE(parseWhitelist("whitelist: 0 entries\n").empty());
  EXPECT_EQ(Json(WhitelistResult{true, "", {}}).dump(),
            R"({"ok":true,"message":"","entries":null})");
}

TEST(RemoteWhitelistRules, ServiceCommand) {
  EXPECT_EQ(serviceCmd("echo 'a'"),
            "if command -v runuser >/dev/null 2>&1; then runuser -u kestrava -- /bin/sh -c "
            "'echo '\\''a'\\'''; else su -s /bin/sh kestrava -c 'echo '\\''a'\\'''; fi");
}

// Without a connection every operation answers in its own words and none reaches for a server.
TEST(RemoteWithoutConnection, EachOperationSaysSo) {
  ssh::sshSession s;
  RemoteStatus notConnected;
  notConnected.message = "Chưa kết nối SSH.";
  EXPECT_EQ(Json(remoteStatus(s)), Json(notConnected));
  for (const auto& r : {remoteInstall(s, "dist.example"), systemctl(s, "start", "x"),
                        remoteUninstall(s, true), remoteSetConfig(s, base())}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, ssh::noPrivMessage);
  }
  EXPECT_EQ(remoteLogs(s, 100).message, "Không lấy được log: chưa kết nối SSH");
  EXPECT_EQ(remoteUpdaterLog(s).message, "Không lấy được log cập nhật: chưa kết nối SSH");
  bool manifestAsked = false;
  auto update = remoteUpdate(s, "", [&]() -> Result<std::string> {
    manifestAsked = true;
    return "1.0";
  });
  EXPECT_EQ(update.message, ssh::noPrivMessage);
  EXPECT_FALSE(manifestAsked);
  EXPECT_EQ(remoteResetPassword(s).message, ssh::noPrivMessage);
  EXPECT_FALSE(remoteGetPassword(s).available);
  auto cfg = remoteGetConfig(s);
  EXPECT_EQ(Json(cfg), Json(RemoteConfigResult{false, "Chưa kết nối SSH.", GatewayConfig{}}));
  EXPECT_EQ(remoteWhitelistList(s).message, ssh::noPrivMessage);
  // Empty input is reported before the missing rights.
  EXPECT_EQ(remoteWhitelistAdd(s, " ", "").message, "Hãy nhập IP hoặc dải CIDR.");
  EXPECT_EQ(remoteWhitelistAdd(s, "1.2.3.4,5.6.7.8", "").message,
            "IP/CIDR không hợp lệ: mỗi lần chỉ thêm một IP hoặc một dải CIDR");
  EXPECT_EQ(remoteWhitelistAdd(s, "1.2.3.4/40", "").message,
            "IP/CIDR không hợp lệ: dải CIDR \"1.2.3.4/40\" không hợp lệ");
  EXPECT_EQ(remoteWhitelistAdd(s, "1.2.3.4", "").message, ssh::noPrivMessage);
  EXPECT_EQ(remoteWhitelistRemove(s, "\t").message, "Thiếu mục cần xóa.");
  EXPECT_EQ(remoteWhitelistRemove(s, "7").message, ssh::noPrivMessage);
  auto myIP = remoteWhitelistAddMyIP(s, [] { return local::PublicIPResult{"", "HTTP 502"}; });
  EXPECT_EQ(myIP.message, "Không lấy được IP công khai của bạn: HTTP 502");
  // Validation comes before the rights.
  GatewayConfig bad = base();
  bad.panelPort = 0;
  EXPECT_EQ(remoteSetConfig(s, bad).message, "cổng panel phải trong khoảng 1–65535");
}

TEST(RemoteService, LogLineCounts) {
  for (auto [asked, used] : std::initializer_list<std::pair<int, int>>{
           {0, 100}, {-5, 100}, {501, 100}, {1, 1}, {500, 500}, {42, 42}}) {
    EXPECT_EQ(logLineCount(asked), used) << asked;
  }
}

}  // namespace
}  // namespace kestrava::remote
