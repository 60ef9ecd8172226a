// Normalisation, validation, loading repairs, the panel URL and the engine command line.
#include "local/gateway_config.h"

#include <gtest/gtest.h>

#include "local/addresses.h"
#include "tests/support/temp_dir.h"

namespace kestrava::local {
namespace {

GatewayConfig withPanel(const std::string& host) {
  GatewayConfig c = defaultGatewayConfig();
  c.panelHost = host;
  return c;
}

TEST(HostRules, ValidateHost) {
  const std::string blank = "không được chứa khoảng trắng, dấu gạch chéo ngược hoặc dấu nháy";
  const std::string port = "chỉ nhập host, không kèm cổng";
  struct Case {
    std::string host;
    std::string error;
  } cases[] = {
      {"", ""},
      {"::1", ""},
      {"fe80::1", ""},
      {"gw.example.com", ""},
      {"1.2.3.4", ""},
      {"1.2.3.4:80", port},
      {"[::1]", port},
      {"host:8443", port},
      {"fe80::1%eth0", port},
      {"a b", blank},
      {"a\\b", blank},
      {"a'b", blank},
      {"a\"b", blank},
      {"a\tb", blank},
  };
  for (const auto& c : cases) {
    auto r = validateHost(c.host);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.host;
  }
}

TEST(HostRules, UnspecifiedAndLoopback) {
  struct Case {
    std::string host;
    bool unspecified;
    bool loopback;
  } cases[] = {
      {"0.0.0.0", true, false},
      {" 0.0.0.0 ", true, false},
      {"::", true, false},
      {"0:0::0", true, false},
      {"::ffff:0.0.0.0", true, false},
      {"127.0.0.1", false, true},
      {"127.5.6.7", false, true},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},
      {"localhost", false, true},
      {"LOCALHOST", false, false},
      {" localhost", false, false},
      {"10.0.0.1", false, false},
      {"example.com", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUnspecifiedHost(c.host), c.unspecified) << c.host;
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
  }
}

TEST(HostRules, CIDRList) {
  struct Case {
    std::string in;
    std::string out;  // normalised list, or the error
    bool ok;
  } cases[] = {
      {" 10.0.0.0/8 , , 1.2.3.4 ", "10.0.0.0/8,1.2.3.4", true},
      {",,,", "", true},
      {"10.1.2.3/8", "10.1.2.3/8", true},
      {"fd00::/8,::1", "fd00::/8,::1", true},
      {"10.0.0.0/0008", "10.0.0.0/0008", true},
      {"1.2.3", "địa chỉ IP \"1.2.3\" không hợp lệ", false},
      {"10.0.0.0/33", "dải CIDR \"10.0.0.0/33\" không hợp lệ", false},
      {"::/129", "dải CIDR \"::/129\" không hợp lệ", false},
      {"1.2.3.4/", "dải CIDR \"1.2.3.4/\" không hợp lệ", false},
      {"1.2.3.4,a\"b", "mục \"a\\\"b\" chứa ký tự không hợp lệ", false},
      {"1.2.3.4\x01", "địa chỉ IP \"1.2.3.4\\x01\" không hợp lệ", false},
  };
  for (const auto& c : cases) {
    auto r = validateCIDRList(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *r : r.error(), c.out) << c.in;
  }
  EXPECT_EQ(normalizeCIDRList(" a , ,b,"), "a,b");
}

TEST(Normalize, MessagesInOrder) {
  const std::string hostPort = "host panel không hợp lệ: chỉ nhập host, không kèm cổng";
  struct Case {
    std::string name;
    GatewayConfig in;
    std::string error;
  };
  auto cfg = [](auto edit) {
    GatewayConfig c = defaultGatewayConfig();
    edit(c);
    return c;
  };
  std::vector<Case> cases = {
      {"panel with port", cfg([](auto& c) { c.panelHost = "1.2.3.4:80"; }), hostPort},
      {"bracketed v6", cfg([](auto& c) { c.panelHost = "[::1]"; }), hostPort},
      {"host beats port", cfg([](auto& c) {
         c.panelHost = "a:b";
         c.panelPort = 0;
       }),
       hostPort},
      {"proxy blank", cfg([](auto& c) { c.proxyHost = "a b"; }),
       "proxy host không hợp lệ: không được chứa khoảng trắng, dấu gạch chéo ngược hoặc dấu nháy"},
      {"connect with port", cfg([](auto& c) { c.connectHost = "x:1"; }),
       "địa chỉ quảng bá không hợp lệ: chỉ nhập host, không kèm cổng"},
      {"connect ::", cfg([](auto& c) { c.connectHost = "::"; }),
       "địa chỉ quảng bá không được là 0.0.0.0/:: — hãy nhập IP máy chủ, IP LAN hoặc 127.0.0.1"},
      {"connect padded zero", cfg([](auto& c) { c.connectHost = " 0.0.0.0 "; }),
       "địa chỉ quảng bá không được là 0.0.0.0/:: — hãy nhập IP máy chủ, IP LAN hoặc 127.0.0.1"},
      {"allow list beats port", cfg([](auto& c) {
         c.panelAllowCIDR = "1.2.3";
         c.panelPort = 70000;
       }),
       "danh sách IP được phép vào panel không hợp lệ: địa chỉ IP \"1.2.3\" không hợp lệ"},
      {"port zero", cfg([](auto& c) { c.panelPort = 0; }), "cổng panel phải trong khoảng 1–65535"},
      {"port too big", cfg([](auto& c) { c.panelPort = 65536; }),
       "cổng panel phải trong khoảng 1–65535"},
      {"cert without key", cfg([](auto& c) { c.tlsCertFile = "c.pem"; }),
       "cần cung cấp CẢ chứng chỉ và khóa TLS, hoặc để trống cả hai"},
      {"key without cert", cfg([](auto& c) { c.tlsKeyFile = " k.pem "; }),
       "cần cung cấp CẢ chứng chỉ và khóa TLS, hoặc để trống cả hai"},
  };
  for (const auto& c : cases) {
    auto r = normalizeGatewayConfig(c.in);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(Normalize, RepairsAndLanFlag) {
  GatewayConfig in;
  in.panelHost = "  ";
  in.proxyHost = "";
  in.panelPort = 9443;
  in.connectHost = " 192.168.1.5 ";
  in.panelAllowCIDR = " 10.0.0.0/8 ,, 1.2.3.4";
  in.tlsCertFile = " ";
  in.tlsKeyFile = "";
  in.lanPublic = true;
  auto r = normalizeGatewayConfig(in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->panelHost, "127.0.0.1");
  EXPECT_EQ(r->proxyHost, "127.0.0.1");
  EXPECT_EQ(r->connectHost, "192.168.1.5");
  EXPECT_EQ(r->panelAllowCIDR, "10.0.0.0/8,1.2.3.4");
  EXPECT_EQ(r->tlsCertFile, "");
  EXPECT_FALSE(r->lanPublic);  // loopback hosts cannot be shared

  in.panelHost = "192.168.1.5";
  in.proxyHost = "192.168.1.5";
  EXPECT_TRUE(normalizeGatewayConfig(in)->lanPublic);
  in.proxyHost = "127.0.0.1";
  EXPECT_FALSE(normalizeGatewayConfig(in)->lanPublic);
}

TEST(SavedMessage, WarnsOnlyForSelfSignedPanelOffLoopback) {
  const std::string base = "Đã lưu cấu hình. Khởi động lại dịch vụ để áp dụng.";
  const std::string warn =
      " Lưu ý: panel bind ngoài loopback với chứng chỉ tự ký sẽ bị trình duyệt chặn — hãy dùng "
      "chứng chỉ riêng hoặc giữ 127.0.0.1.";
  EXPECT_EQ(savedMessage(withPanel("0.0.0.0")), base + warn);
  EXPECT_EQ(savedMessage(withPanel("localhost")), base);
  EXPECT_EQ(savedMessage(withPanel("::1")), base);
  GatewayConfig withCert = withPanel("0.0.0.0");
  withCert.tlsCertFile = "c";
  withCert.tlsKeyFile = "k";
  EXPECT_EQ(savedMessage(withCert), base);
}

TEST(PanelURL, ProbeBase) {
  auto port = [](GatewayConfig c, int p) {
    c.panelPort = p;
    return c;
  };
  EXPECT_EQ(panelProbeBase(defaultGatewayConfig()), "https://127.0.0.1:8443");
  EXPECT_EQ(panelProbeBase(port(withPanel("0.0.0.0"), 9443)), "https://127.0.0.1:9443");
  EXPECT_EQ(panelProbeBase(withPanel("::")), "https://127.0.0.1:8443");
  EXPECT_EQ(panelProbeBase(withPanel("")), "https://127.0.0.1:8443");
  EXPECT_EQ(panelProbeBase(withPanel("fd00::5")), "https://[fd00::5]:8443");
  EXPECT_EQ(panelProbeBase(withPanel("gw.lan")), "https://gw.lan:8443");
}

TEST(GatewayArgs, DefaultsAndOptionalFlags) {
  EXPECT_EQ(gatewayArgs(defaultGatewayConfig(), "/x/bin/kestrava.exe", "/x/data"),
            (std::vector<std::string>{"-data", "/x/data", "-panel", "127.0.0.1:8443", "-proxy-host",
                                      "127.0.0.1", "-mihomo", "/x/bin/mihomo.exe"}));
  GatewayConfig c = withPanel("::");
  c.proxyHost = "::";
  c.connectHost = "gw.lan";
  c.panelAllowCIDR = "10.0.0.0/8";
  c.nativeInbound = true;
  c.tlsCertFile = "c.pem";
  c.tlsKeyFile = "k.pem";
  c.lanPublic = true;
  EXPECT_EQ(gatewayArgs(c, "/e/kestrava.exe", "/d"),
            (std::vector<std::string>{"-data", "/d", "-panel", "[::]:8443", "-proxy-host",
                                      "::", "-mihomo", "/e/mihomo.exe", "-connect-host", "gw.lan",
                                      "-panel-allow-cidr", "10.0.0.0/8", "-native-inbound",
                                      "-tls-cert", "c.pem", "-tls-key", "k.pem"}));
  c.tlsKeyFile = "";  // a lone certificate gives no TLS flags
  auto args = gatewayArgs(c, "/e/kestrava.exe", "/d");
  EXPECT_EQ(std::count(args.begin(), args.end(), "-tls-cert"), 0);
}

TEST(Load, RepairsAndRejections) {
  testing::TempDir dir;
  const std::string path = dir.file("gateway.json");
  const GatewayConfig defaults = defaultGatewayConfig();
  struct Case {
    std::string name;
    std::string file;
    std::function<void(GatewayConfig&)> expect;
  };
  std::vector<Case> cases = {
      {"port zero", R"({"panelPort":0})", [](auto&) {}},
      {"port too big", R"({"panelPort":70000})", [](auto&) {}},
      {"port negative", R"({"panelPort":-5})", [](auto&) {}},
      {"port as text ignores the file", R"({"panelHost":"10.0.0.1","panelPort":"9443"})",
       [](auto&) {}},
      {"fraction ignores the file", R"({"panelHost":"10.0.0.1","panelPort":9443.5})", [](auto&) {}},
      {"not an object", R"([1,2])", [](auto&) {}},
      {"bad syntax", R"({"panelHost":)", [](auto&) {}},
      {"blank host", R"({"panelHost":"   ","panelPort":9443})",
       [](auto& c) { c.panelPort = 9443; }},
      {"host with port kept", R"({"panelHost":" 1.2.3.4:80 "})",
       [](auto& c) { c.panelHost = "1.2.3.4:80"; }},
      {"keys without case", R"({"PANELHOST":"10.0.0.2","ProxyHost":"10.0.0.3","extra":1})",
       [](auto& c) {
         c.panelHost = "10.0.0.2";
         c.proxyHost = "10.0.0.3";
       }},
      {"no validation on load",
       R"({"connectHost":" :: ","panelAllowCIDR":" bad , ,1.2.3.4","tlsCertFile":"c","lanPublic":true,"nativeInbound":true})",
       [](auto& c) {
         c.connectHost = "::";
         c.panelAllowCIDR = "bad,1.2.3.4";
         c.tlsCertFile = "c";
         c.lanPublic = true;
         c.nativeInbound = true;
       }},
      {"null values keep defaults", R"({"panelHost":null,"panelPort":null})", [](auto&) {}},
  };
  for (const auto& c : cases) {
    testing::writeAll(path, c.file);
    GatewayConfig want = defaults;
    c.expect(want);
    EXPECT_EQ(loadGatewayConfig(path), want) << c.name;
  }
  EXPECT_EQ(loadGatewayConfig(dir.file("missing.json")), defaults);
}

}  // namespace
}  // namespace kestrava::local
