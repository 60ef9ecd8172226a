// Version texts, the release manifest and CheckUpdate against the distribution stand-in and a
// running engine stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <thread>

#include "app/app.h"
#include "resources/manifest.h"
#include "resources/semver.h"
#include "tests/support/distribution_standin.h"

namespace kestrava {
namespace {

using resources::Semver;

TEST(Semver, Parse) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::pair<std::string, Semver> cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v1.2.3", {1, 2, 3}},
      {"V1.2.3", {0, 2, 3}},
      {" \t1.2.3\n ", {1, 2, 3}},
      {"1.2.3-beta.1", {1, 2, 3}},
      {"1.2.3+build.5", {1, 2, 3}},
      {"1.2", {1, 2, 0}},
      {"1", {1, 0, 0}},
      {"", {0, 0, 0}},
      {"1.2.3.4", {1, 2, 0}},
      {"1.x.3", {1, 0, 3}},
      {"01.02.03", {1, 2, 3}},
      {"-1.2.3", {0, 0, 0}},
      {"1. 2 .3", {1, 2, 3}},
      {"99999999999999999999.1.2", {kMax, 1, 2}},
      {"99999999999999999999x.1.2", {0, 1, 2}},
      {"+1.2.3", {0, 0, 0}},
  };
  for (const auto& [text, want] : cases) {
    Semver got = resources::parseSemver(text);
    EXPECT_EQ(got, want) << '"' << text << "\" gave " << got.major << "." << got.minor << "."
                         << got.patch;
  }
}

TEST(Semver, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1}, {"1.9.9", "1.10.0", -1}, {"1.2.3-rc1", "1.2.3", 0},
      {"v2.0.0", "2.0", 0},   {"dev", "0.0.1", -1},    {"2.0.0", "1.99.99", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resources::semverCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(Manifest, DecodesTheFirstValueOnly) {
  auto full = resources::decodeFullManifest(
      R"({"Version":"1.5.0","artifacts":{"kestrava-windows-amd64":)"
      R"({"URL":"https://h/p.zip","sha256":"ab","size":12},"other":null},"extra":[1,2]})"
      " trailing text that is not JSON");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->version, "1.5.0");
  ASSERT_EQ(full->artifacts.count("kestrava-windows-amd64"), 1u);
  EXPECT_EQ(full->artifacts["kestrava-windows-amd64"].url, "https://h/p.zip");
  EXPECT_EQ(full->artifacts["kestrava-windows-amd64"].size, 12);

  for (const char* bad : {R"({"version": 5})", R"({"artifacts":{"k":{"size":"12"}}})", "[1]", "",
                          R"({"version":"1.0.0")"}) {
    EXPECT_FALSE(resources::decodeFullManifest(bad).has_value()) << bad;
  }
}

// A manager pointed at the stand-in, with its local panel on a port of its own.
class CheckUpdate : public ::testing::Test {
 protected:
  testing::DistributionStandin dist;
  testing::TempDir home;
  testing::ScopedEnv appData{"LOCALAPPDATA", home.path()};
  testing::ScopedEnv trust{"SSL_CERT_FILE", dist.caFile()};
  int panelPort = testing::freeTcpPort();

  void SetUp() override { testing::pointManagerAt(home.path(), dist, panelPort); }

  // Runs the engine stand-in on the panel port, reporting `version`; stopped at the end.
  pid_t startEngine(const std::string& version) {
    std::string data = home.file("engine-data");
    testing::writeAll(data + "/version", version);
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string exe = testing::engineStandinPath();
      std::string panel = "127.0.0.1:" + std::to_string(panelPort);
      std::string mihomo = testing::mihomoStandinPath();
      ::execl(exe.c_str(), exe.c_str(), "-data", data.c_str(), "-panel", panel.c_str(),
              "-proxy-host", "127.0.0.1", "-mihomo", mihomo.c_str(), nullptr);
      ::_exit(127);
    }
    return pid;
  }
  static void stopEngine(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST_F(CheckUpdate, AgainstTheRunningEngine) {
  app::App app;
  auto stopped = app.CheckUpdate();
  EXPECT_EQ(Json(stopped).dump(),
            R"({"currentVersion":"","latestVersion":"1.4.0","updateAvailable":false,)"
            R"("releaseNotes":"Bản thử nghiệm.","error":""})");

  pid_t engine = startEngine("v1.4.0");
  resources::UpdateInfo same;
  for (int i = 0; i < 100 && same.currentVersion.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    same = app.CheckUpdate();
  }
  EXPECT_EQ(same.currentVersion, "v1.4.0");
  EXPECT_FALSE(same.updateAvailable) << "a leading v is no newer version";

  dist.control({{"version", "1.10.0"}});
  auto newer = app.CheckUpdate();
  stopEngine(engine);
  EXPECT_EQ(newer.latestVersion, "1.10.0");
  EXPECT_TRUE(newer.updateAvailable);
}

TEST_F(CheckUpdate, ManifestAnswers) {
  const std::string path(resources::kManifestPath);
  struct Case {
    std::string name;
    Json control;
    std::string site;  // a hand-written manifest instead of the made one
    std::string wantLatest;
    std::string wantNotes;
    std::string wantError;  // the start of `error`
  };
  const std::string prefix = "Không kiểm tra được cập nhật: ";
  const std::string big = R"({"version":"9.9.9","pad":")" + std::string(1 << 20, 'x') + "\"}";
  const Case cases[] = {
      {"503", {{"routes", {{path, {{"status", 503}}}}}}, "", "", "", prefix + "HTTP 503"},
      {"notes fallback",
       {{"notes", {{"vi", ""}, {"en", "English notes"}}}},
       "",
       "1.4.0",
       "English notes",
       ""},
      {"first value only", {}, R"({"version":"2.0.0"} <html>not json</html>)", "2.0.0", "", ""},
      {"longer than 1 MiB", {}, big, "", "", prefix + "[json.exception.parse_error"},
      {"redirect to https",
       {{"routes", {{path, {{"redirect", "{{BASE}}/moved.json"}}}}}},
       "",
       "3.0.0",
       "",
       ""},
      {"redirect to http",
       {{"routes", {{path, {{"redirect", "{{HTTP}}" + path}}}}}},
       "",
       "",
       "",
       prefix + "Get \"" + dist.httpBase() + path + "\": " + resources::kRedirectRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dist.dir() + "/site");
    dist.site("/moved.json", R"({"version":"3.0.0"})");
    if (!c.site.empty()) dist.site(path, c.site);
    dist.control(c.control);
    app::App app;
    auto got = app.CheckUpdate();
    EXPECT_EQ(got.currentVersion, "");
    EXPECT_FALSE(got.updateAvailable);
    if (c.wantError.empty()) {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.latestVersion, c.wantLatest);
      if (!c.wantNotes.empty()) {
        EXPECT_EQ(got.releaseNotes, c.wantNotes);
      }
    } else {
      EXPECT_EQ(got.error.substr(0, c.wantError.size()), c.wantError) << got.error;
      EXPECT_EQ(got.latestVersion, "");
      EXPECT_EQ(got.releaseNotes, "");
    }
  }
}

}  // namespace
}  // namespace kestrava
