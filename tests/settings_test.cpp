// The settings file, the directory layout and the engine path rule.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app.h"
#include "platform/layout.h"
#include "tests/support/temp_dir.h"

namespace kestrava::app {
namespace {

TEST(Settings, LoadingRules) {
  testing::TempDir dir;
  const std::string path = dir.file("s.json");
  struct Case {
    std::string file;
    std::string binaryPath;
    std::optional<std::pair<bool, bool>> expose;
  } cases[] = {
      {R"({"binaryPath":"C:\\k.exe","expose":{"panelPublic":false,"proxyPublic":true}})",
       "C:\\k.exe", std::pair{false, true}},
      {R"({"binaryPath":"x","expose":null})", "x", std::nullopt},
      {R"({"binaryPath":5,"expose":{"panelPublic":true,"proxyPublic":false}})", "",
       std::pair{true, false}},
      {R"({"binaryPath":"y","expose":7})", "y", std::nullopt},
      {R"({"BINARYPATH":"z","unknown":[1]})", "z", std::nullopt},
      {R"(not json)", "", std::nullopt},
      {R"([])", "", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::writeAll(path, c.file);
    auto s = loadSettings(path);
    EXPECT_EQ(s.binaryPath, c.binaryPath) << c.file;
    ASSERT_EQ(s.expose.has_value(), c.expose.has_value()) << c.file;
    if (c.expose) {
      EXPECT_EQ(s.expose->panelPublic, c.expose->first) << c.file;
      EXPECT_EQ(s.expose->proxyPublic, c.expose->second) << c.file;
    }
  }
  EXPECT_EQ(loadSettings(dir.file("missing")).binaryPath, "");
}

TEST(Settings, FileBytesKeepEveryKey) {
  ManagerSettings s;
  s.binaryPath = "/opt/k/kestrava.exe";
  EXPECT_EQ(encodeSettings(s), "{\n  \"binaryPath\": \"/opt/k/kestrava.exe\"\n}");
  s.expose = ExposePrefs{true, false};
  s.distributionHost = "127.0.0.1:8444";
  EXPECT_EQ(
      encodeSettings(s),
      "{\n  \"binaryPath\": \"/opt/k/kestrava.exe\",\n  \"expose\": {\n    \"panelPublic\": "
      "true,\n    \"proxyPublic\": false\n  },\n  \"distributionHost\": \"127.0.0.1:8444\"\n}");
}

class AppDirs : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path()};
};

TEST_F(AppDirs, RootFallsBackThroughTheEnvironment) {
  EXPECT_EQ(layout::kestravaRoot(), dir.path() + "/Kestrava");
  {
    testing::ScopedEnv noLocal("LOCALAPPDATA", "");
    testing::ScopedEnv roaming("APPDATA", "/roaming");
    EXPECT_EQ(layout::stateDir(), "/roaming/Kestrava/manager");
  }
}

TEST_F(AppDirs, SavesKeepTheOtherFieldAndDistributionHost) {
  testing::writeAll(layout::settingsFile(),
                    R"({"binaryPath":"old","distributionHost":"dist.test:8443"})");
  App app;
  EXPECT_EQ(app.GetExposePrefs().panelPublic, true);
  EXPECT_EQ(app.GetExposePrefs().proxyPublic, true);
  ASSERT_TRUE(app.SetExposePrefs(false, true));
  ASSERT_TRUE(app.SetBinaryPath("  /e/kestrava.exe \t"));
  EXPECT_EQ(
      testing::readAll(layout::settingsFile()),
      "{\n  \"binaryPath\": \"/e/kestrava.exe\",\n  \"expose\": {\n    \"panelPublic\": "
      "false,\n    \"proxyPublic\": true\n  },\n  \"distributionHost\": \"dist.test:8443\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(layout::settingsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(layout::stateDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(app.SetBinaryPath(""));
  EXPECT_EQ(loadSettings(layout::settingsFile()).binaryPath, "");
  EXPECT_EQ(loadSettings(layout::settingsFile()).expose->panelPublic, false);
}

TEST_F(AppDirs, BinaryPathPrefersAnExistingChoice) {
  App app;
  const std::string inBin = layout::binDir() + "/kestrava.exe";
  EXPECT_EQ(app.binaryPath(), inBin);  // missing, but still the default place

  const std::string chosen = dir.file("chosen/kestrava.exe");
  ASSERT_TRUE(app.SetBinaryPath(chosen));
  EXPECT_EQ(app.binaryPath(), inBin);  // chosen file does not exist yet
  testing::writeAll(chosen, "x");
  EXPECT_EQ(app.binaryPath(), chosen);
  EXPECT_TRUE(app.GetConfig().binaryFound);
  EXPECT_FALSE(app.GetConfig().mihomoFound);
  testing::writeAll(dir.file("chosen/mihomo.exe"), "x");
  EXPECT_TRUE(app.GetConfig().mihomoFound);

  ASSERT_TRUE(app.SetBinaryPath(dir.path()));  // a directory is passed over
  EXPECT_EQ(app.binaryPath(), inBin);
  EXPECT_EQ(loadSettings(layout::settingsFile()).binaryPath, dir.path());
}

TEST_F(AppDirs, FailedWriteKeepsTheChoiceInMemory) {
  testing::writeAll(layout::kestravaRoot() + "/manager", "a file where the folder should be");
  App app;
  auto r = app.SetExposePrefs(false, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("manager"), std::string::npos) << r.error();
  EXPECT_FALSE(app.GetExposePrefs().panelPublic);
}

}  // namespace
}  // namespace kestrava::app
