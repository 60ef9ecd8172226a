// GetMyPublicIP against the distribution stand-in's IP echo over real TLS.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "tests/support/distribution_standin.h"

namespace kestrava {
namespace {

const std::string kPrefix = "Không lấy được IP công khai qua IPv4: ";
const std::string kHint =
    " (nếu máy chỉ có IPv6, cần một kết nối IPv4 để xác định địa chỉ IPv4 công khai)";

class PublicIP : public ::testing::Test {
 protected:
  testing::DistributionStandin dist;
  testing::TempDir home;
  testing::ScopedEnv appData{"LOCALAPPDATA", home.path()};
  testing::ScopedEnv trust{"SSL_CERT_FILE", dist.caFile()};

  void SetUp() override { testing::pointManagerAt(home.path(), dist, testing::freeTcpPort()); }

  local::PublicIPResult lookup(const Json& ipRoute) {
    dist.control({{"routes", {{"/ip", ipRoute}}}});
    app::App app;
    return app.GetMyPublicIP();
  }
};

TEST_F(PublicIP, Answers) {
  struct Case {
    Json route;
    std::string wantIP;
    std::string wantError;
  };
  const Case cases[] = {
      {Json::object(), "127.0.0.1", ""},  // the echo of our own address, with its line feed
      {{{"body", "203.0.113.7\n"}}, "203.0.113.7", ""},
      {{{"body", " ::ffff:203.0.113.7\r\n"}}, "::ffff:203.0.113.7", ""},
      // Only the first 128 bytes count: the address followed by blanks up to there.
      {{{"body", "203.0.113.7" + std::string(117, ' ') + "garbage"}}, "203.0.113.7", ""},
      {{{"body", "2001:db8::1\n"}},
       "",
       kPrefix + "endpoint trả về địa chỉ không phải IPv4: 2001:db8::1" + kHint},
      {{{"body", "::203.0.113.7"}},  // IPv4-compatible, not mapped: an IPv6 address
       "",
       kPrefix + "endpoint trả về địa chỉ không phải IPv4: ::203.0.113.7" + kHint},
      {{{"body", "<html><body>203.0.113.7</body></html>"}},
       "",
       kPrefix + "phản hồi không phải IP hợp lệ" + kHint},
      {{{"body", "203.0.113.7" + std::string(116, ' ') + "x"}},  // x is byte 128
       "",
       kPrefix + "phản hồi không phải IP hợp lệ" + kHint},
      {{{"status", 404}}, "", kPrefix + "HTTP 404" + kHint},
      // Redirects are followed to https only: a plain-http answer could be anybody's.
      {{{"redirect", "{{BASE}}/static/ip.txt"}}, "198.51.100.4", ""},
      {{{"redirect", "{{HTTP}}/ip"}}, "", "redirect to a non-HTTPS address refused"},
  };
  testing::writeAll(dist.dir() + "/site/static/ip.txt", "198.51.100.4\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    auto r = lookup(c.route);
    EXPECT_EQ(r.ip, c.wantIP);
    if (c.wantError.rfind(kPrefix, 0) == 0 || c.wantError.empty()) {
      EXPECT_EQ(r.error, c.wantError);
    } else {
      EXPECT_NE(r.error.find(c.wantError), std::string::npos) << r.error;
    }
  }
  auto seen = dist.requests();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "http /ip"), 0)
      << "the plain listener was reached";
  EXPECT_EQ(Json(local::PublicIPResult{"203.0.113.7", ""}).dump(),
            R"({"ip":"203.0.113.7","error":""})");
}

TEST_F(PublicIP, NeverDialsIPv6) {
  // The same service named by its IPv6 loopback address cannot be reached over IPv4.
  testing::writeAll(home.path() + "/Kestrava/manager/manager-settings.json",
                    Json{{"distributionHost", "[::1]:" + dist.host().substr(10)}}.dump());
  app::App app;
  auto r = app.GetMyPublicIP();
  EXPECT_EQ(r.ip, "");
  EXPECT_EQ(r.error.rfind(kPrefix, 0), 0u) << r.error;
  EXPECT_TRUE(dist.requests().empty());
}

TEST_F(PublicIP, AnswerSlowerThanTheTimeLimit) {
  auto start = std::chrono::steady_clock::now();
  auto r = lookup({{"delayMs", 9000}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.ip, "");
  EXPECT_EQ(r.error.rfind(kPrefix, 0), 0u) << r.error;
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.substr(r.error.size() - kHint.size()), kHint);
  EXPECT_GE(took, std::chrono::milliseconds(7900));
  EXPECT_LT(took, std::chrono::milliseconds(8900));
}

}  // namespace
}  // namespace kestrava
