// The engine package install when the download is cut: in the manifest, before the package's
// first byte, in its middle, one byte short, and a package whose archive itself ends early.
// Whatever the phase, no partial file stays and the executables already there are untouched
// (until the archive is being unpacked, when each one is replaced whole or not at all).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "resources/manifest.h"
#include "tests/support/distribution_standin.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

class QuietShell : public app::ShellContext {
 public:
  void emit(const std::string&, const Json&) override {}
  Result<std::string> openFileDialog(const app::FileDialogOptions&) override { return ""; }
  void openURL(const std::string&) override {}
};

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name != "kestrava.exe" && name != "mihomo.exe") out.push_back(name);
  }
  return out;
}

TEST(DownloadCut, NoPartialFileAndTheOldEngineStays) {
  testing::DistributionStandin dist;
  testing::TempDir home;
  testing::ScopedEnv appData{"LOCALAPPDATA", home.path()};
  testing::ScopedEnv trust{"SSL_CERT_FILE", dist.caFile()};
  testing::pointManagerAt(home.path(), dist, testing::freeTcpPort());
  testing::writeEnginePackage(home.file("package.zip"));
  const auto size = static_cast<int64_t>(fs::file_size(home.file("package.zip")));
  // The archive cut inside its last entry: the digest matches, unpacking fails.
  std::string whole = testing::readAll(home.file("package.zip"));
  testing::writeAll(home.file("short.zip"), whole.substr(0, whole.size() * 3 / 4));

  const std::string pkg = "/packages/kestrava-windows-amd64.zip";
  const std::string manifest(resources::kManifestPath);
  struct Case {
    std::string name;
    Json control;
    std::string package;
    bool oldEngineStays;
  } cases[] = {
      {"manifest cut", {{"routes", {{manifest, {{"cutAfter", 20}}}}}}, "package.zip", true},
      {"package cut before its first byte",
       {{"routes", {{pkg, {{"cutAfter", 0}}}}}},
       "package.zip",
       true},
      {"package cut in the middle",
       {{"routes", {{pkg, {{"cutAfter", size / 2}}}}}},
       "package.zip",
       true},
      {"package one byte short",
       {{"routes", {{pkg, {{"cutAfter", size - 1}}}}}},
       "package.zip",
       true},
      {"archive ends early", Json::object(), "short.zip", false},
  };
  const std::string bin = home.path() + "/Kestrava/bin";
  QuietShell shell;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    testing::writeAll(bin + "/kestrava.exe", "old engine");  // mihomo.exe is missing
    dist.usePackage(home.file(c.package));
    dist.control(c.control);

    app::App app;
    app.startup(&shell);
    auto r = app.EnsureResources();
    EXPECT_FALSE(r.ok) << r.message;
    EXPECT_EQ(leftovers(bin), std::vector<std::string>{}) << "a partial file stayed";
    if (c.oldEngineStays) {
      EXPECT_EQ(testing::readAll(bin + "/kestrava.exe"), "old engine");
      EXPECT_FALSE(fs::exists(bin + "/mihomo.exe"));
    } else {
      // Each executable is either the old one or a complete new one, never a torn one.
      std::string engine = testing::readAll(bin + "/kestrava.exe");
      EXPECT_TRUE(engine == "old engine" ||
                  engine == testing::readAll(testing::engineStandinPath()));
    }
  }
}

}  // namespace
}  // namespace kestrava
