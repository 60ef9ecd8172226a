// The bound-method table as the page meets it: names, arguments and the description its wrappers
// are generated from.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/binding.h"
#include "tests/support/temp_dir.h"

namespace kestrava::app {
namespace {

TEST(Registry, OneEntryPerMethodInNameOrder) {
  std::string previous;
  for (const auto& m : boundMethods()) {
    EXPECT_LT(previous, m.name) << "table out of order or repeated at " << m.name;
    previous = m.name;
  }
}

// The description the page's wrappers are generated from: argument names and types in order
// (state parameters left out), the result inside a Result, and records with their field flags.
TEST(Registry, SchemaDescribesMethodsAndTheRecordsTheyReach) {
  const Json schema = bridgeSchema();
  auto method = [&](const std::string& name) {
    for (const auto& m : schema["methods"]) {
      if (m["name"] == name) return m;
    }
    return Json();
  };
  EXPECT_EQ(method("SSHConnect")["args"],
            Json::parse(R"([{"name":"host","type":"string"},{"name":"port","type":"number"},
                            {"name":"user","type":"string"},{"name":"password","type":"string"},
                            {"name":"remember","type":"boolean"}])"));
  EXPECT_EQ(method("SSHConnect")["result"], Json::parse(R"({"record":"SSHResult"})"));
  EXPECT_EQ(method("RemoteFirewallOpen")["args"][0]["type"], Json::parse(R"({"list":"number"})"));
  EXPECT_EQ(method("PickSSHKey")["result"], "string");
  EXPECT_EQ(method("SetBinaryPath")["result"], "null");
  // A trailing optional argument may be left out of a call; the page's wrapper says so.
  EXPECT_EQ(method("ServerForget")["args"][1]["type"], Json::parse(R"({"optional":"boolean"})"));
  EXPECT_EQ(schema["methods"].size(), boundMethods().size());

  const Json& records = schema["records"];
  EXPECT_EQ(records["ActionResult"][2],
            Json::parse(R"({"name":"pending","type":"boolean","omitted":true})"));
  EXPECT_EQ(records["PortCheck"][0]["type"], Json::parse(R"({"list":{"record":"PortStatus"}})"));
  EXPECT_TRUE(records.contains("PortStatus")) << "a record reached through another is described";
  EXPECT_EQ(records["WhitelistResult"][2]["type"],
            Json::parse(R"({"optional":{"list":{"record":"WhitelistEntry"}}})"));
}

// A module function bound with the session as its state: the call reaches the App's own session,
// and the arguments count and number from the first decoded one.
TEST(Registry, FreeFunctionsTakeTheAppsSessionAndNumberOnlyTheirArguments) {
  testing::TempDir dir;
  testing::ScopedEnv local{"LOCALAPPDATA", dir.path()};
  App app;
  {
    std::lock_guard lock(app.ssh.mu);
    app.ssh.meta.host = "203.0.113.5";
    app.ssh.meta.port = 2222;
  }
  auto status = callBound(app, "SSHStatus", Json::array());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["host"], "203.0.113.5");
  EXPECT_EQ((*status)["port"], 2222);

  struct Case {
    const char* method;
    Json args;
    std::string error;
  } cases[] = {
      {"RemoteLogs", Json::array({1, 2}), "RemoteLogs takes 1 argument(s), got 2"},
      {"RemoteLogs", Json::array({"many"}), "argument 1: "},
      {"RemoteWhitelistAdd", Json::array({"198.51.100.7", 5}), "argument 2: "},
      {"ServerForget", Json::array(), "ServerForget takes 1 to 2 argument(s), got 0"},
      {"ServerForget", Json::array({"srv-x", "yes"}), "argument 2: "},
  };
  for (const auto& c : cases) {
    auto r = callBound(app, c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << c.args;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace kestrava::app
