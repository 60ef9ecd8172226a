// Every state file saved onto a full disk: a small tmpfs mounted in this test program's own
// mount namespace (see sandbox.h) and filled up. The old file must stay whole, no temporary
// file may stay behind, and the saves that the page waits for must say that they failed.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/app.h"
#include "local/engine_control.h"
#include "ssh/creds.h"
#include "ssh/known_hosts.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_dir.h"

static const bool kSandboxed = kestrava::testing::enterSandbox();

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// Writes zeros until the file system refuses more.
void fill(const std::string& dir) {
  std::ofstream filler(dir + "/filler", std::ios::binary);
  std::string block(4096, '\0');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

TEST(FullDisk, EveryStateFileKeepsItsOldContent) {
  ASSERT_TRUE(kSandboxed);
  testing::TempDir mountPoint;
  ASSERT_EQ(::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=512k,mode=0755"), 0)
      << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint.path()};
  testing::ScopedEnv appData{"LOCALAPPDATA", mountPoint.path()};
  const std::string root = mountPoint.path() + "/Kestrava";

  struct Case {
    std::string name, file;
    std::function<std::string()> save;  // the error the user is shown; empty when none
  };
  app::App app;
  const std::vector<Case> cases = {
      {"settings", root + "/manager/manager-settings.json",
       [&] {
         auto r = app.SetExposePrefs(false, false);
         return r ? std::string() : r.error();
       }},
      {"gateway", root + "/config/gateway.json",
       [&] {
         auto cfg = app.GetGatewayConfig();
         cfg.panelPort = 9443;
         auto r = app.SetGatewayConfig(cfg);
         return r.ok ? std::string() : r.message;
       }},
      {"known hosts", ssh::knownHostsFile(),
       [] {
         auto r = ssh::saveKnownHosts({{"10.0.0.9:22", "SHA256:new"}});
         return r ? std::string() : r.error();
       }},
      {"saved login", ssh::sshCredsFile(),
       [] {
         auto r = ssh::saveSSHCreds("10.0.0.9", 22, "root", "pw", false);
         return r ? std::string() : r.error();
       }},
      {"engine PID", root + "/manager/kestrava.pid",
       [] {
         local::writePID(4242);
         return std::string();
       }},
  };
  for (const auto& c : cases) testing::writeAll(c.file, "{\"old\": \"yes\"}");
  fill(mountPoint.path());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = c.save();
    EXPECT_EQ(testing::readAll(c.file), "{\"old\": \"yes\"}");
    for (const auto& e : fs::directory_iterator(fs::path(c.file).parent_path())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos)
          << "a temporary file stayed: " << e.path();
    }
    if (c.name != "engine PID") {
      EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    }
  }
}

// A state file that its reader could not understand is kept aside by the next save, never
// written over: the user's old settings, pins or logins may still be recovered from it.
TEST(DamagedStateFile, TheNextSaveKeepsItAside) {
  testing::TempDir dir;
  testing::ScopedEnv appData{"LOCALAPPDATA", dir.path()};
  const std::string root = dir.path() + "/Kestrava";
  app::App app;
  struct Case {
    std::string name, file;
    std::function<bool()> save;
  } cases[] = {
      {"settings", root + "/manager/manager-settings.json",
       [&] { return app.SetExposePrefs(false, false).has_value(); }},
      {"gateway", root + "/config/gateway.json",
       [&] { return app.SetGatewayConfig(app.GetGatewayConfig()).ok; }},
      {"known hosts", ssh::knownHostsFile(),
       [] {
         return ssh::saveKnownHosts({{"10.0.0.9:22", "SHA256:new"}}).has_value();
       }},
      {"saved login", ssh::sshCredsFile(),
       [] { return ssh::saveSSHCreds("10.0.0.9", 22, "root", "pw", false).has_value(); }},
  };
  const std::string damaged = "{\"cut short";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeAll(c.file, damaged);
    ASSERT_TRUE(c.save());
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(fs::path(c.file).parent_path())) {
      std::string name = e.path().filename().string();
      if (name.rfind(fs::path(c.file).filename().string() + ".damaged-", 0) == 0) {
        aside.push_back(e.path().string());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::readAll(aside[0]), damaged);
    EXPECT_NE(testing::readAll(c.file), damaged);
  }
}

}  // namespace
}  // namespace kestrava
