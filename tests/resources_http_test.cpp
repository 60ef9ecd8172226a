// The shared HTTP client against the distribution stand-in over real TLS: redirect policy and
// limit, body limit, time limit, trust, and the streamed form.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "platform/http_client.h"
#include "tests/support/distribution_standin.h"

namespace kestrava {
namespace {

using namespace std::chrono_literals;

class HttpClient : public ::testing::Test {
 protected:
  testing::DistributionStandin dist;
  testing::ScopedEnv trust{"SSL_CERT_FILE", dist.caFile()};

  static http::ClientOptions options(bool httpsOnly) {
    http::ClientOptions o;
    o.timeout = 5s;
    o.httpsOnlyRedirects = httpsOnly;
    return o;
  }
};

TEST_F(HttpClient, RedirectPolicy) {
  Json routes = Json::object();
  routes["/to-https"] = {{"redirect", "{{BASE}}/ip"}};
  routes["/to-http"] = {{"redirect", "{{HTTP}}/ip"}};
  routes["/loop"] = {{"redirect", "/loop"}};
  // A chain of exactly ten redirects ending at /ip.
  for (int i = 0; i < 10; ++i) {
    routes["/chain" + std::to_string(i)] = {
        {"redirect", i == 9 ? std::string("{{BASE}}/ip") : "/chain" + std::to_string(i + 1)}};
  }
  dist.control({{"routes", routes}});

  struct Case {
    std::string path;
    bool httpsOnly;
    std::string wantBody;   // empty: the request must fail
    std::string wantError;  // part of the error text
  };
  const Case cases[] = {
      {"/to-https", true, "127.0.0.1\n", ""},
      {"/to-http", false, "127.0.0.1\n", ""},  // followed when allowed: the target does answer
      {"/to-http", true, "", "redirect to a non-HTTPS address refused"},
      {"/chain0", true, "127.0.0.1\n", ""},
      {"/loop", true, "", "stopped after 10 redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.httpsOnly ? " https-only" : ""));
    http::Client client(options(c.httpsOnly));
    dist.clearRequests();
    auto r = client.get(dist.base() + c.path, 1024);
    if (c.wantBody.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.wantError), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, c.wantBody);
    }
  }
  // The refused redirect never reached the plain listener; the loop made 11 requests.
  http::Client strict(options(true));
  dist.clearRequests();
  ASSERT_FALSE(strict.get(dist.base() + "/to-http", 1024));
  EXPECT_EQ(dist.requests(), std::vector<std::string>{"https /to-http"});
  dist.clearRequests();
  ASSERT_FALSE(strict.get(dist.base() + "/loop", 1024));
  EXPECT_EQ(dist.requests().size(), 11u);
}

TEST_F(HttpClient, BodyLimitTimeLimitAndTrust) {
  dist.site("/big.txt", std::string(100000, 'x'));
  dist.control({{"routes", {{"/slow", {{"delayMs", 3000}}}}}});
  http::Client client(options(true));

  auto limited = client.get(dist.base() + "/big.txt", 10);
  ASSERT_TRUE(limited.has_value()) << limited.error();
  EXPECT_EQ(limited->body, std::string(10, 'x'));
  EXPECT_EQ(limited->declaredLength, 100000);

  auto notFound = client.get(dist.base() + "/missing", 1024);
  ASSERT_TRUE(notFound.has_value());
  EXPECT_EQ(notFound->status, 404);

  http::ClientOptions quick = options(true);
  quick.timeout = 300ms;
  http::Client impatient(quick);
  auto start = std::chrono::steady_clock::now();
  auto slow = impatient.get(dist.base() + "/slow", 1024);
  ASSERT_FALSE(slow.has_value());
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // Without the test CA the server's certificate is not trusted.
  testing::ScopedEnv noTrust("SSL_CERT_FILE", "/nonexistent/ca.pem");
  auto untrusted = client.get(dist.base() + "/ip", 1024);
  ASSERT_FALSE(untrusted.has_value());
}

TEST_F(HttpClient, StreamSeesFinalAnswerAndCutBodies) {
  const std::string body(200000, 'y');
  dist.site("/file.bin", body);
  dist.control(
      {{"routes",
        {{"/moved", {{"redirect", "{{BASE}}/file.bin"}}}, {"/file.bin", {{"cutAfter", 1000}}}}}});
  http::Client client(options(true));

  std::vector<std::pair<long, std::optional<int64_t>>> seen;
  size_t received = 0;
  http::StreamHandlers h;
  h.onResponse = [&](long status, std::optional<int64_t> len) {
    seen.emplace_back(status, len);
    return true;
  };
  h.onData = [&](std::string_view chunk) {
    received += chunk.size();
    return true;
  };
  auto cut = client.stream(dist.base() + "/moved", h);
  ASSERT_FALSE(cut.has_value()) << "a body cut short must fail";
  EXPECT_EQ(received, 1000u);
  ASSERT_EQ(seen.size(), 1u) << "the redirect hop is not reported";
  EXPECT_EQ(seen[0].first, 200);
  EXPECT_EQ(seen[0].second, 200000);

  // A handler that stops the transfer makes it fail with the handler's reason.
  dist.control(Json::object());
  h.onData = [](std::string_view) { return false; };
  h.abortReason = [] { return std::string("stopped by the reader"); };
  auto stopped = client.stream(dist.base() + "/file.bin", h);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "stopped by the reader");
}

// The engine's panel is reached without checking its certificate, so its answers must not send
// the manager anywhere else: a redirect (here to plain http) is not followed.
TEST_F(HttpClient, TheUnverifiedPanelClientFollowsNoRedirect) {
  testing::TempDir home;
  testing::ScopedEnv appData{"LOCALAPPDATA", home.path()};
  const int panelPort = std::stoi(dist.host().substr(dist.host().rfind(':') + 1));
  testing::pointManagerAt(home.path(), dist, panelPort);  // the stand-in plays the panel
  dist.site("/api/health", "{}");
  dist.site("/api/version", R"({"version":"1.4.2"})");
  dist.control({{"routes", {{"/api/health", {{"redirect", "{{HTTP}}/api/health"}}}}}});
  dist.clearRequests();
  app::App app;
  EXPECT_FALSE(app.GetStatus().running);
  auto seen = dist.requests();
  EXPECT_NE(std::count(seen.begin(), seen.end(), "https /api/health"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "http /api/health"), 0)
      << "the redirect was followed";
}

}  // namespace
}  // namespace kestrava
