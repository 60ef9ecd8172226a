// A process killed in the middle of saving leaves either the old or the new file, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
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

}  // namespace
}  // namespace kestrava
