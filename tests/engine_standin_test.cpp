// The engine stand-in's one-shot runs, which the server-side tests rely on: their markers, the
// whitelist kept between runs, and the old-engine switch.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

using testing::readAll;
using testing::TempDir;
using testing::writeAll;
namespace fs = std::filesystem;

class EngineOneShot : public ::testing::Test {
 protected:
  process::ToolRun run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-data", data});
    auto r = process::runHidden(std::string(KESTRAVA_BIN_DIR) + "/kestrava.exe", args);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(process::ToolRun{-1, ""});
  }

  TempDir dir;
  std::string data = dir.file("data");
  void SetUp() override { fs::create_directories(data); }
};

TEST_F(EngineOneShot, ResetPasswordPrintsTheMarkerAndRewritesTheFile) {
  auto r = run({"-reset-password"});
  EXPECT_EQ(r.exitCode, 0);
  auto marker = r.output.find("\nNEW_ADMIN_PASSWORD=");
  ASSERT_NE(marker, std::string::npos) << r.output;
  std::string password = r.output.substr(marker + 20);
  password.pop_back();  // line feed
  EXPECT_EQ(password.size(), 16u);
  EXPECT_EQ(readAll(data + "/initial-admin-password.txt"), password);
}

TEST_F(EngineOneShot, WhitelistAddListRemove) {
  auto added = run({"-whitelist-add", "203.0.113.7", "-note", "it's\tmine"});
  EXPECT_EQ(added.output, "WHITELIST_ADDED=203.0.113.7\nWHITELIST_ID=1\n");
  run({"-whitelist-add", "10.0.0.0/8"});
  EXPECT_EQ(
      run({"-whitelist-list"}).output,
      "whitelist: 2 entries\nWHITELIST\t1\t203.0.113.7\tit's\tmine\nWHITELIST\t2\t10.0.0.0/8\n");
  EXPECT_EQ(run({"-whitelist-remove", "1"}).output, "WHITELIST_REMOVED=1\n");
  auto again = run({"-whitelist-remove", "1"});
  EXPECT_NE(again.exitCode, 0);
  EXPECT_EQ(again.output.find("WHITELIST_REMOVED="), std::string::npos);
  EXPECT_EQ(run({"-whitelist-list"}).output, "whitelist: 1 entries\nWHITELIST\t2\t10.0.0.0/8\n");
}

TEST_F(EngineOneShot, OldEngineAndUnknownFlagsAreRefusedLikeTheFlagParser) {
  std::vector<std::vector<std::string>> newFlags = {{"-reset-password"},
                                                    {"-whitelist-list"},
                                                    {"-whitelist-add", "1.2.3.4"},
                                                    {"-whitelist-remove", "1"}};
  EXPECT_EQ(run({"-no-such-flag"}).exitCode, 2);
  writeAll(data + "/old-engine", "");
  for (const auto& args : newFlags) {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_NE(r.output.find("flag provided but not defined: " + args[0]), std::string::npos)
        << r.output;
  }
}

}  // namespace
}  // namespace kestrava
