// Engine package install against the distribution stand-in over real TLS: the event sequence,
// the busy answer, every failure row, the percent rules, and unpacking of hostile archives.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "platform/layout.h"
#include "resources/download.h"
#include "resources/extract.h"
#include "tests/support/bridge_process.h"
#include "tests/support/distribution_standin.h"

namespace kestrava {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecordingShell : public app::ShellContext {
 public:
  void emit(const std::string& event, const Json& data) override {
    std::lock_guard lock(mu_);
    events_.push_back({{"event", event}, {"data", data}});
  }
  Result<std::string> openFileDialog(const app::FileDialogOptions&) override { return ""; }
  void openURL(const std::string&) override {}
  std::vector<Json> progress() {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_) {
      EXPECT_EQ(e["event"], "resources:progress");
      out.push_back(e["data"]);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Json> events_;
};

std::string sha256Hex(const std::string& data) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    static const char* hex = "0123456789abcdef";
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Phases in order, with the repeated download progress folded into one "progress" entry.
std::vector<std::string> phases(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string p = e["phase"];
    if (p == "download" && e["message"] == "Đang tải…") p = "progress";
    if (out.empty() || out.back() != p || p != "progress") out.push_back(p);
  }
  return out;
}

class Install : public ::testing::Test {
 protected:
  testing::DistributionStandin dist;
  testing::TempDir home;
  testing::ScopedEnv appData{"LOCALAPPDATA", home.path()};
  testing::ScopedEnv trust{"SSL_CERT_FILE", dist.caFile()};
  RecordingShell shell;
  std::string binDir = home.path() + "/Kestrava/bin";
  std::string partFile = binDir + "/download.zip.part";
  int64_t packageSize = 0;

  void SetUp() override {
    testing::pointManagerAt(home.path(), dist, testing::freeTcpPort());
    testing::writeEnginePackage(home.file("package.zip"));
    dist.usePackage(home.file("package.zip"));
    packageSize = static_cast<int64_t>(fs::file_size(home.file("package.zip")));
  }

  std::unique_ptr<app::App> newApp() {
    auto app = std::make_unique<app::App>();
    app->startup(&shell);
    return app;
  }
};

TEST_F(Install, FullInstallThenReady) {
  auto app = newApp();
  EXPECT_EQ(Json(app->GetResourceState()).dump(),
            R"({"binaryFound":false,"mihomoFound":false,"ready":false,"downloading":false,)"
            R"("binDir":")" +
                binDir + R"("})");
  auto r = app->EnsureResources();
  EXPECT_EQ(Json(r).dump(),
            Json(app::ActionResult{true, "Đã tải và cài đặt tài nguyên vào " + binDir + ".", false})
                .dump());

  auto events = shell.progress();
  ASSERT_EQ(phases(events),
            (std::vector<std::string>{"download", "progress", "verify", "extract", "done"}));
  EXPECT_EQ(events.front().dump(),
            R"({"phase":"download","message":"Đang tải Kestrava…","downloaded":0,"total":)" +
                std::to_string(packageSize) + R"(,"percent":0})");
  const Json& last = events[events.size() - 4];  // the final count of the download
  EXPECT_EQ(last["downloaded"], packageSize);
  EXPECT_EQ(last["percent"], 100);
  EXPECT_EQ(events[events.size() - 3].dump(),
            R"({"phase":"verify","message":"Đang kiểm tra tính toàn vẹn…","downloaded":0,)"
            R"("total":0,"percent":100})");
  EXPECT_EQ(events[events.size() - 2]["message"], "Đang giải nén…");
  EXPECT_EQ(events.back().dump(),
            R"({"phase":"done","message":"Đã tải xong tài nguyên.","downloaded":0,"total":0,)"
            R"("percent":100})");

  EXPECT_EQ(testing::readAll(binDir + "/kestrava.exe"),
            testing::readAll(testing::engineStandinPath()));
  EXPECT_EQ(testing::readAll(binDir + "/mihomo.exe"),
            testing::readAll(testing::mihomoStandinPath()));
  EXPECT_FALSE(fs::exists(partFile));
  struct stat st {};
  ASSERT_EQ(::stat((binDir + "/kestrava.exe").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(::stat(layout::dataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(layout::configDir()));
  EXPECT_TRUE(fs::is_directory(layout::logsDir()));
  EXPECT_TRUE(app->GetResourceState().ready);

  // Ready: nothing is fetched and nothing is reported.
  shell.clear();
  dist.clearRequests();
  auto again = app->EnsureResources();
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.message, "Tài nguyên đã sẵn sàng.");
  EXPECT_TRUE(shell.progress().empty());
  EXPECT_TRUE(dist.requests().empty());
}

TEST_F(Install, SecondCallWhileOneRunsIsBusy) {
  dist.control({{"routes", {{"/packages/kestrava-windows-amd64.zip", {{"hold", true}}}}}});
  dist.hold(true);
  auto app = newApp();
  auto first = std::async(std::launch::async, [&] { return app->EnsureResources(); });
  // Let the held download go on whatever happens below, before `first` waits for it.
  struct Release {
    testing::DistributionStandin& d;
    ~Release() { d.hold(false); }
  } release{dist};
  // Wait until the first has received part of the package.
  for (int i = 0; i < 500; ++i) {
    auto events = shell.progress();
    if (events.size() >= 2) break;
    std::this_thread::sleep_for(10ms);
  }
  size_t before = shell.progress().size();
  ASSERT_GE(before, 2u);

  auto busy = app->EnsureResources();
  EXPECT_EQ(Json(busy).dump(),
            R"({"ok":false,"message":"Đang tải tài nguyên — vui lòng đợi quá trình hiện tại )"
            R"(hoàn tất.","pending":true})");
  EXPECT_TRUE(app->GetResourceState().downloading);
  EXPECT_EQ(Json(app->Start()).dump(), Json(busy).dump()) << "Start passes the busy answer on";
  EXPECT_EQ(shell.progress().size(), before) << "the busy answer emits nothing";

  dist.hold(false);
  auto done = first.get();
  EXPECT_TRUE(done.ok) << done.message;
  EXPECT_EQ(phases(shell.progress()).back(), "done");
  EXPECT_FALSE(app->GetResourceState().downloading);
}

TEST_F(Install, Failures) {
  const std::string pkg = "/packages/kestrava-windows-amd64.zip";
  const std::string manifestPath(resources::kManifestPath);
  const std::string wrongDigest =
      "SHA256 không khớp — tệp tải về có thể bị hỏng hoặc bị can thiệp.";
  testing::writeZip(home.file("no-mihomo.zip"),
                    {{"kestrava.exe", "engine"}, {"readme.txt", "no core here"}});
  struct Case {
    std::string name;
    Json control;
    std::string siteManifest;
    std::string package;      // another package to serve
    std::string wantMessage;  // exact, or the start when it ends with "…"
    std::string wantEvent;    // exact
    bool packageFetched;
  };
  const std::string refused = std::string("Get \"") + dist.httpBase() + pkg +
                              "\": chuyển hướng sang liên kết không phải HTTPS bị từ chối";
  const std::vector<Case> cases = {
      {"manifest 503",
       {{"routes", {{manifestPath, {{"status", 503}}}}}},
       "",
       "",
       "Không lấy được thông tin tải về: HTTP 503",
       "HTTP 503",
       false},
      {"http url",
       {{"url", "{{HTTP}}" + pkg}},
       "",
       "",
       "Không lấy được thông tin tải về: URL tải về không phải HTTPS",
       "URL tải về không phải HTTPS",
       false},
      {"no artifact",
       {},
       R"({"version":"1.4.0","artifacts":{"kestrava-linux-amd64":{}}})",
       "",
       "Không lấy được thông tin tải về: manifest thiếu artifact kestrava-windows-amd64",
       "manifest thiếu artifact kestrava-windows-amd64",
       false},
      {"bad digest text",
       {},
       R"({"artifacts":{"kestrava-windows-amd64":{"url":")" + dist.base() + pkg +
           R"(","sha256":"abc"}}})",
       "",
       "Không lấy được thông tin tải về: manifest thiếu SHA256 hợp lệ cho kestrava-windows-amd64",
       "manifest thiếu SHA256 hợp lệ cho kestrava-windows-amd64",
       false},
      {"redirect to http",
       {{"routes", {{pkg, {{"redirect", "{{HTTP}}" + pkg}}}}}},
       "",
       "",
       "Tải thất bại: " + refused,
       refused,
       true},
      {"package 404",
       {{"routes", {{pkg, {{"status", 404}}}}}},
       "",
       "",
       "Tải thất bại: HTTP 404 khi tải",
       "HTTP 404 khi tải",
       true},
      {"wrong digest", {{"digest", "wrong"}}, "", "", wrongDigest, wrongDigest, true},
      {"cut short",
       {{"routes", {{pkg, {{"cutAfter", 5000}}}}}},
       "",
       "",
       "Tải thất bại: …",
       "",
       true},
      {"no mihomo",
       {},
       "",
       home.file("no-mihomo.zip"),
       "Giải nén thất bại: không thấy mihomo.exe trong gói",
       "không thấy mihomo.exe trong gói",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(binDir);
    fs::remove_all(dist.dir() + "/site");
    if (!c.siteManifest.empty()) dist.site(manifestPath, c.siteManifest);
    dist.usePackage(c.package.empty() ? home.file("package.zip") : c.package);
    dist.control(c.control);
    dist.clearRequests();
    shell.clear();

    auto r = newApp()->EnsureResources();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.pending);
    if (c.wantMessage.ends_with("…")) {
      std::string start = c.wantMessage.substr(0, c.wantMessage.size() - std::string("…").size());
      EXPECT_EQ(r.message.substr(0, start.size()), start) << r.message;
    } else {
      EXPECT_EQ(r.message, c.wantMessage);
    }
    auto events = shell.progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "error");
    if (!c.wantEvent.empty()) {
      EXPECT_EQ(events.back()["message"], c.wantEvent);
    }
    EXPECT_EQ(events.back()["percent"], 0);
    size_t errors = 0;
    for (const auto& e : events) errors += e["phase"] == "error" ? 1 : 0;
    EXPECT_EQ(errors, 1u);
    EXPECT_FALSE(fs::exists(partFile));
    bool fetched = false;
    for (const auto& line : dist.requests()) fetched = fetched || line.ends_with(pkg);
    EXPECT_EQ(fetched, c.packageFetched);
  }
  // The engine written before mihomo was found missing stays.
  EXPECT_EQ(testing::readAll(binDir + "/kestrava.exe"), "engine");
}

TEST_F(Install, FolderAndChosenPathFailures) {
  // bin is a file: the folder cannot be made.
  testing::writeAll(binDir, "not a folder");
  shell.clear();
  auto noBin = newApp()->EnsureResources();
  EXPECT_EQ(noBin.message.rfind("Không tạo được thư mục bin: ", 0), 0u) << noBin.message;
  ASSERT_EQ(shell.progress().size(), 1u);
  fs::remove(binDir);

  // A chosen engine elsewhere without mihomo beside it: the unpacked files do not make it ready.
  testing::writeAll(home.file("elsewhere/kestrava.exe"), "chosen");
  auto app = newApp();
  ASSERT_TRUE(app->SetBinaryPath(home.file("elsewhere/kestrava.exe")));
  shell.clear();
  auto r = app->EnsureResources();
  const std::string msg = "Giải nén xong nhưng thiếu kestrava.exe hoặc mihomo.exe trong gói.";
  EXPECT_EQ(r.message, msg);
  EXPECT_EQ(shell.progress().back().dump(),
            Json(resources::ResourceProgress{"error", msg, 0, 0, 0}).dump());
  EXPECT_TRUE(fs::exists(binDir + "/mihomo.exe"));
}

TEST_F(Install, DigestCaseAndExpectedTotal) {
  const std::string pkg = "/packages/kestrava-windows-amd64.zip";
  struct Case {
    std::string name;
    Json control;
    int64_t wantTotal;  // of every progress event
    bool percents;      // false: every download event has percent 0
  };
  const Case cases[] = {
      {"upper-case digest", {{"digest", "upper"}}, packageSize, true},
      {"size 0, declared length", {{"size", 0}}, packageSize, true},
      {"size below the real one: past 100", {{"size", 1000}}, 1000, true},
      {"size 0, no length", {{"size", 0}, {"routes", {{pkg, {{"chunked", true}}}}}}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(binDir);
    dist.control(c.control);
    shell.clear();
    auto r = newApp()->EnsureResources();
    EXPECT_TRUE(r.ok) << r.message;
    auto events = shell.progress();
    ASSERT_GE(events.size(), 5u);
    for (const auto& e : events) {
      if (e["message"] != "Đang tải…") continue;
      EXPECT_EQ(e["total"], c.wantTotal);
      int64_t d = e["downloaded"];
      EXPECT_EQ(e["percent"], c.percents ? d * 100 / c.wantTotal : 0);
    }
    EXPECT_EQ(events[events.size() - 4]["downloaded"], packageSize);
  }
}

TEST_F(Install, StartOnAnEmptyMachine) {
  auto app = newApp();
  auto started = app->Start();
  auto status = app->GetStatus();
  auto stopped = app->Stop();
  EXPECT_EQ(Json(started).dump(), R"({"ok":true,"message":"Đã khởi động dịch vụ."})");
  EXPECT_EQ(phases(shell.progress()),
            (std::vector<std::string>{"download", "progress", "verify", "extract", "done"}));
  EXPECT_EQ(status.state, "running");
  EXPECT_EQ(status.binaryPath, binDir + "/kestrava.exe");
  EXPECT_TRUE(stopped.ok) << stopped.message;
}

TEST(Extract, HostileAndOddArchives) {
  testing::TempDir dir;
  const std::string dest = dir.file("bin");
  fs::create_directories(dest);
  const std::string outside = dir.file("outside");
  fs::create_directories(outside);
  struct Case {
    std::string name;
    std::vector<testing::ZipEntry> entries;
    std::string wantEngine;
    std::string wantMihomo;
    std::string wantError;
  };
  const Case cases[] = {
      {"folder and case",
       {{"pkg/", ""}, {"pkg/Kestrava.EXE", "E"}, {"mihomo.exe", "M"}},
       "E",
       "M",
       ""},
      {"climbing out",
       {{"../../outside/kestrava.exe", "E"}, {"..\\..\\mihomo.exe", "M"}},
       "E",
       "M",
       ""},
      {"absolute path", {{"/tmp/x/kestrava.exe", "E"}, {"C:\\mihomo.exe", "M"}}, "E", "M", ""},
      {"later match before both found",
       {{"a/kestrava.exe", "first"},
        {"b/KESTRAVA.exe", "second"},
        {"mihomo.exe", "M"},
        {"c/kestrava.exe", "after both"}},
       "second",
       "M",
       ""},
      {"no engine", {{"mihomo.exe", "M"}}, "", "M", "không thấy kestrava.exe trong gói"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::create_directories(dest);
    writeZip(dir.file("p.zip"), c.entries);
    auto r = resources::extractEngine(dir.file("p.zip"), dest, "kestrava.exe", "mihomo.exe");
    EXPECT_EQ(r ? std::string() : r.error(), c.wantError);
    EXPECT_EQ(testing::readAll(dest + "/kestrava.exe"), c.wantEngine);
    EXPECT_EQ(testing::readAll(dest + "/mihomo.exe"), c.wantMihomo);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dest)) names.push_back(e.path().filename());
    EXPECT_LE(names.size(), 2u) << "no other file and no .part left";
    EXPECT_TRUE(fs::is_empty(outside));
  }

  testing::writeAll(dir.file("junk.zip"), "not an archive");
  EXPECT_FALSE(resources::extractEngine(dir.file("junk.zip"), dest, "kestrava.exe", "mihomo.exe"));
}

TEST(Extract, EntryOverTheCapStopsAtTheCap) {
  testing::TempDir dir;
  testing::writeZip(
      dir.file("bomb.zip"),
      {{"kestrava.exe", "", uint64_t(resources::kEntryLimit) + (1 << 20)}, {"mihomo.exe", "M"}});
  ASSERT_LT(fs::file_size(dir.file("bomb.zip")), 2u << 20) << "a small archive";
  auto r = resources::extractEngine(dir.file("bomb.zip"), dir.path(), "kestrava.exe", "mihomo.exe");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::file_size(dir.file("kestrava.exe")), uint64_t(resources::kEntryLimit));
  EXPECT_FALSE(fs::exists(dir.file("kestrava.exe.part")));
}

TEST(Progress, ThrottledWithFirstAndFinalReports) {
  using Clock = resources::Clock;
  Clock::time_point now{};
  std::vector<std::pair<int64_t, int64_t>> reports;
  resources::ProgressReader pr(
      1000, [&](int64_t d, int64_t t) { reports.emplace_back(d, t); }, [&] { return now; });
  const std::pair<int, bool> reads[] = {
      {0, false},    // first read: reported at once
      {100, false},  // 100 ms later: skipped
      {140, false},  // exactly 140 ms after the last report: skipped
      {141, false},  // more than 140 ms: reported
      {200, false},  // skipped
      {210, true},   // the end of the body: always reported
  };
  for (auto [ms, end] : reads) {
    now = Clock::time_point{} + std::chrono::milliseconds(ms);
    pr.onRead(end ? 0 : 100, end);
  }
  EXPECT_EQ(reports,
            (std::vector<std::pair<int64_t, int64_t>>{{100, 1000}, {400, 1000}, {500, 1000}}));
}

TEST_F(Install, DownloadLimits) {
  const std::string body(200000, 'z');
  dist.site("/big.bin", body);
  std::vector<int64_t> counts;
  resources::DownloadOptions o;
  o.limit = 70000;
  auto digest = resources::downloadTo(
      dist.base() + "/big.bin", home.file("out.part"), 0,
      [&](int64_t d, int64_t) { counts.push_back(d); }, o);
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, sha256Hex(body.substr(0, 70000)));
  EXPECT_EQ(fs::file_size(home.file("out.part")), 70000u);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 70000);

  // The time limit covers the body too: a body that trickles in past it fails.
  dist.control({{"routes", {{"/big.bin", {{"rate", 100000}}}}}});
  resources::DownloadOptions quick;
  quick.timeout = 500ms;
  auto slow =
      resources::downloadTo(dist.base() + "/big.bin", home.file("slow.part"), 0, nullptr, quick);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
}

// The same install through kestrava-bridge, as the page sees it.
TEST_F(Install, ThroughTheBridge) {
  testing::BridgeProcess bridge({"LOCALAPPDATA=" + home.path(), "SSL_CERT_FILE=" + dist.caFile()});
  dist.control({{"digest", "wrong"}});
  Json bad = bridge.call("EnsureResources");
  EXPECT_EQ(bad["result"]["message"],
            "SHA256 không khớp — tệp tải về có thể bị hỏng hoặc bị can thiệp.");
  dist.control(Json::object());
  Json good = bridge.call("EnsureResources");
  EXPECT_EQ(good["result"].dump(),
            Json(app::ActionResult{true, "Đã tải và cài đặt tài nguyên vào " + binDir + ".", false})
                .dump());
  std::vector<Json> events;
  for (const auto& e : bridge.events()) {
    EXPECT_EQ(e["event"], "resources:progress");
    events.push_back(e["data"]);
  }
  EXPECT_EQ(phases(events),
            (std::vector<std::string>{"download", "progress", "verify", "error", "download",
                                      "progress", "verify", "extract", "done"}));
  EXPECT_TRUE(fs::exists(binDir + "/kestrava.exe"));
  EXPECT_TRUE(fs::exists(binDir + "/mihomo.exe"));
  EXPECT_FALSE(fs::exists(partFile));
  EXPECT_EQ(bridge.closeAndWait(), 0);
}

}  // namespace
}  // namespace kestrava
