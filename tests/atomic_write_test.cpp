// A process killed in the middle of saving leaves either the old or the new file, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <random>

#include "local/gateway_config.h"
#include "platform/json.h"
#include "tests/support/temp_dir.h"

namespace kestrava {
namespace {

TEST(AtomicWrite, KilledWritersNeverLeaveATornFile) {
  testing::TempDir dir;
  const std::string path = dir.file("config/gateway.json");
  local::GatewayConfig a = local::defaultGatewayConfig();
  local::GatewayConfig b = a;
  b.panelAllowCIDR = std::string(64 * 1024, 'x');  // large enough to need several writes
  const std::string bytesA = dumpPretty(Json(a));
  const std::string bytesB = dumpPretty(Json(b));
  ASSERT_TRUE(local::saveGatewayConfig(path, a));

  std::mt19937 rng(42);
  for (int round = 0; round < 60; ++round) {
    pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0;; ++i) (void)local::saveGatewayConfig(path, i % 2 ? a : b);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(rng));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string now = testing::readAll(path);
    ASSERT_TRUE(now == bytesA || now == bytesB) << "round " << round << ": " << now.size();
  }
}

// What writers killed before their rename left behind goes at a later save of the same file,
// once it is too old to belong to a writer still at work.
TEST(AtomicWrite, LeftoversOfInterruptedWritesAreSwept) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const std::string path = dir.file("config/gateway.json");
  ASSERT_TRUE(local::saveGatewayConfig(path, local::defaultGatewayConfig()));
  const fs::path folder = fs::path(path).parent_path();
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {".gateway.json.tmp-AbC123", ".other.json.tmp-XyZ789"}) {
    testing::writeAll((folder / name).string(), "half");
    fs::last_write_time(folder / name, hourAgo);
  }
  testing::writeAll((folder / ".gateway.json.tmp-New456").string(), "writing");

  ASSERT_TRUE(local::saveGatewayConfig(path, local::defaultGatewayConfig()));
  EXPECT_FALSE(fs::exists(folder / ".gateway.json.tmp-AbC123"));
  EXPECT_TRUE(fs::exists(folder / ".gateway.json.tmp-New456"));  // a writer may still own it
  EXPECT_TRUE(fs::exists(folder / ".other.json.tmp-XyZ789"));    // another file's
}

}  // namespace
}  // namespace kestrava
