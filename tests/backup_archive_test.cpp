// The backup archive: what a backup writes reads back whole, and every kind of damaged or
// hostile archive is refused before a restore touches a server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/json.h"
#include "platform/targz.h"
#include "remote/backup.h"
#include "remote/backup_archive.h"
#include "remote/restore.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

BackupContents sample() {
  BackupContents c;
  c.createdAt = "2026-12-17T10:00:00Z";
  c.host = "203.0.113.5";
  c.engineVersion = "1.4.2";
  c.dirs = {"data", "data/state", "kestrava.service.d"};
  c.files = {{"data/whitelist.tsv", 0600, "1\t198.51.100.7\tnhà\n"},
             {"data/initial-admin-password.txt", 0600, "S3cret!"},
             {"data/state/engine.db", 0640, std::string("\0\x01\xff binary", 10)},
             {"kestrava.service.d/override.conf", 0644, "[Service]\nExecStart=\n"},
             {"installed-version", 0644, "1.4.2\n"}};
  return c;
}

// One raw tar member, any name and type, with a correct header checksum.
std::string rawMember(const std::string& name, char type, const std::string& data = "",
                      const std::string& link = "") {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", 0644U);
  std::snprintf(h.data() + 108, 8, "%07o", 0U);
  std::snprintf(h.data() + 116, 8, "%07o", 0U);
  std::snprintf(h.data() + 124, 12, "%011o", static_cast<unsigned>(data.size()));
  std::snprintf(h.data() + 136, 12, "%011o", 0U);
  h[156] = type;
  std::memcpy(h.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  std::string padding((512 - data.size() % 512) % 512, '\0');
  return h + data + padding;
}

std::string manifestFor(const std::vector<std::pair<std::string, std::string>>& files,
                        int format = kBackupFormat) {
  Json list = Json::array();
  for (const auto& [name, data] : files) {
    list.push_back(
        {{"name", name}, {"size", static_cast<int64_t>(data.size())}, {"sha256", sha256Hex(data)}});
  }
  return Json{{"kind", kBackupKind}, {"formatVersion", format}, {"files", list}}.dump();
}

std::string gz(const std::string& tar) {
  auto z = targz::gzip(tar);
  EXPECT_TRUE(z.has_value());
  return z.value_or("");
}

const std::string kEnd(1024, '\0');

TEST(BackupArchive, WhatIsPackedChecksAndReadsBackWhole) {
  auto archive = packBackup(sample());
  ASSERT_TRUE(archive) << archive.error();
  auto back = checkBackup(*archive);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->host, "203.0.113.5");
  EXPECT_EQ(back->createdAt, "2026-12-17T10:00:00Z");
  EXPECT_EQ(back->engineVersion, "1.4.2");
  EXPECT_EQ(back->dirs, sample().dirs);
  ASSERT_EQ(back->files.size(), sample().files.size());
  for (size_t i = 0; i < back->files.size(); ++i) {
    EXPECT_EQ(back->files[i].name, sample().files[i].name);
    EXPECT_EQ(back->files[i].data, sample().files[i].data);
    EXPECT_EQ(back->files[i].mode, sample().files[i].mode);
  }
}

TEST(BackupArchive, DamagedOrHostileArchivesAreRefused) {
  auto good = packBackup(sample()).value();
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  std::string data = "1\t198.51.100.7\n";
  std::string listedData = manifestFor({{"data/whitelist.tsv", data}});
  auto withManifest = [&](const std::string& members, const std::string& manifest) {
    return gz(rawMember("manifest.json", '0', manifest) + members + kEnd);
  };
  auto single = [&](const std::string& name, char type, const std::string& link = "") {
    std::string body = type == '0' ? data : "";
    return withManifest(rawMember("data", '5') + rawMember(name, type, body, link),
                        manifestFor({{name, body}}));
  };

  struct Case {
    const char* what;
    std::string archive;
    const char* reason;  // a piece of the refusal's text
  };
  const std::vector<Case> cases = {
      {"empty file", "", "tar.gz"},
      {"not gzip", "hello, not an archive", "tar.gz"},
      {"cut in half", good.substr(0, good.size() / 2), "cắt cụt"},
      {"last byte missing", good.substr(0, good.size() - 1), ""},
      {"one byte changed", flipped, ""},
      {"tar without its end", gz(rawMember("manifest.json", '0', listedData)), "cắt cụt"},
      {"content changed, manifest not",
       withManifest(rawMember("data", '5') + rawMember("data/whitelist.tsv", '0', "2\t10.0.0.1\n"),
                    listedData),
       "SHA-256"},
      {"parent escape", single("../x", '0'), "ngoài thư mục"},
      {"escape inside the data folder", single("data/../../etc/x", '0'), "ngoài thư mục"},
      {"absolute path", single("/etc/cron.d/x", '0'), "ngoài thư mục"},
      {"outside the three places", single("etc/passwd", '0'), "ngoài thư mục"},
      {"dot part", single("data/./x", '0'), "ngoài thư mục"},
      {"empty part", single("data//x", '0'), "ngoài thư mục"},
      {"backslash", single("data\\..\\x", '0'), "ngoài thư mục"},
      {"line feed in a name", single("data/a\nb", '0'), "ngoài thư mục"},
      {"symbolic link", single("data/link", '2', "/etc/shadow"), "liên kết"},
      {"hard link", single("data/hard", '1', "data/whitelist.tsv"), "liên kết"},
      {"device", single("data/dev", '3'), "liên kết"},
      {"fifo", single("data/fifo", '6'), "liên kết"},
      {"no manifest", gz(rawMember("data/whitelist.tsv", '0', data) + kEnd), "manifest"},
      {"manifest not JSON", withManifest(rawMember("data/whitelist.tsv", '0', data), "{oops"),
       "manifest"},
      {"newer format",
       withManifest(rawMember("data/whitelist.tsv", '0', data),
                    manifestFor({{"data/whitelist.tsv", data}}, kBackupFormat + 1)),
       "Manager mới hơn"},
      {"file not in the manifest",
       withManifest(rawMember("data/whitelist.tsv", '0', data) + rawMember("data/x", '0', "x"),
                    listedData),
       "không có trong manifest"},
      {"listed file missing", withManifest(rawMember("data", '5'), listedData), "thiếu tệp"},
      {"same name twice",
       withManifest(
           rawMember("data/whitelist.tsv", '0', data) + rawMember("data/whitelist.tsv", '0', data),
           listedData),
       "hai lần"},
      {"no data folder",
       withManifest(rawMember("installed-version", '0', "1\n"),
                    manifestFor({{"installed-version", "1\n"}})),
       "data/"},
      {"trailing bytes after the gzip stream", good + "x", "thừa"},
  };
  for (const auto& c : cases) {
    auto r = checkBackup(c.archive);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.what << ": " << r.error();
  }
}

TEST(BackupArchive, ServerTarMapsToArchiveNamesAndSkipsLinks) {
  // GNU tar writes a long name as an 'L' member before the one it names.
  std::string longName = "opt/kestrava/data/" + std::string(120, 'n');
  std::string tar = rawMember("opt/kestrava/data/", '5') +
                    rawMember("opt/kestrava/data/whitelist.tsv", '0', "w") +
                    rawMember("././@LongLink", 'L', longName + std::string(1, '\0')) +
                    rawMember(longName.substr(0, 100), '0', "long") +
                    rawMember("opt/kestrava/data/link", '2', "", "/etc/shadow") +
                    rawMember("etc/systemd/system/kestrava.service.d/override.conf", '0', "o") +
                    rawMember("opt/kestrava/bin/installed-version", '0', "v1.4.2\nrest\n") + kEnd;
  auto entries = targz::readTar(tar);
  ASSERT_TRUE(entries) << entries.error();
  int skipped = 0;
  auto c = contentsFromServerTar(*entries, skipped);
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(c.dirs, std::vector<std::string>{"data"});
  std::vector<std::string> names;
  for (const auto& f : c.files) names.push_back(f.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"data/whitelist.tsv", "data/" + std::string(120, 'n'),
                                      "kestrava.service.d/override.conf", "installed-version"}));
  EXPECT_EQ(c.engineVersion, "v1.4.2");
}

TEST(BackupArchive, RestorePayloadGivesTheServiceModesAndLeavesTheVersionFileOut) {
  auto c = sample();
  c.files[0].mode = 0666;  // world-writable in the archive: owner-only on the server
  c.files.push_back({"data/update-request.json", 0600, "{}"});
  auto payload = restorePayload(c);
  ASSERT_TRUE(payload) << payload.error();
  auto tar = targz::gunzip(*payload, kBackupMaxSize);
  ASSERT_TRUE(tar);
  auto entries = targz::readTar(*tar);
  ASSERT_TRUE(entries) << entries.error();
  std::map<std::string, unsigned> modes;
  for (const auto& e : *entries) modes[e.name] = e.mode;
  EXPECT_EQ(modes.count("installed-version"), 0u);
  EXPECT_EQ(modes.count("data/update-request.json"), 0u);
  EXPECT_EQ(modes["data"], 0700u);
  EXPECT_EQ(modes["data/state"], 0700u);
  EXPECT_EQ(modes["data/whitelist.tsv"], 0600u);
  EXPECT_EQ(modes["data/state/engine.db"], 0600u);
  EXPECT_EQ(modes["kestrava.service.d"], 0755u);
  EXPECT_EQ(modes["kestrava.service.d/override.conf"], 0644u);
}

// The server-side scripts are one command line each: a quoting slip would only show on a server.
TEST(BackupCommands, ParseInDashAndBash) {
  const std::vector<std::string> commands = {
      backupCommand(),
      restoreCommand("/tmp/kestrava-restore.AbC123", std::string(64, 'a'), 9443,
                     "/opt/kestrava/restore-kept-20261217-100000"),
  };
  for (const auto& command : commands) {
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
      std::string check = std::string(shell) + " -n -c " + ssh::shSingleQuote(command);
      EXPECT_EQ(std::system(check.c_str()), 0) << shell << ": " << command;
    }
  }
}

}  // namespace
}  // namespace kestrava::remote
