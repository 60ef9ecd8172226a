/*
 * Defines the backup archive in both directions: server paths become archive names, a manifest
 * with sizes and hashes is written in front, and the same manifest later verifies what is read
 * back. contentsFromServerTar filters and renames the server's tar, packBackup serialises the
 * result, checkBackup rebuilds it after comparing the members with the manifest, and
 * restorePayload turns it into a tar with fixed modes for a server. Making and checking share one
 * name rule, backupNameAllowed. restorePayload does not repeat it and relies on contents that were
 * checked before.
 */
#include "remote/backup_archive.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/json.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace kestrava::remote {
namespace {

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kDataRoot = "data";
constexpr const char* kDropInRoot = "kestrava.service.d";
constexpr const char* kVersionName = "installed-version";
constexpr const char* kUpdateRequest = "data/update-request.json";

// Where each archive root lives in the server's tar of "/".
struct Place {
  const char* server;
  const char* archive;
};
// No server path here lies inside another, so a member name matches one row at most and the order
// of the rows does not matter.
constexpr Place kPlaces[] = {
    {"opt/kestrava/data", kDataRoot},
    {"etc/systemd/system/kestrava.service.d", kDropInRoot},
    {"opt/kestrava/bin/installed-version", kVersionName},
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Under `root` (the root itself included).
bool under(std::string_view name, std::string_view root) {
  // The character after the prefix must be a slash: "data/x" is under "data", while "database"
  // shares the first four letters but has a 'b' there and is refused.
  return name == root ||
         (startsWith(name, root) && name.size() > root.size() && name[root.size()] == '/');
}

Json manifestOf(const BackupContents& c) {
  Json files = Json::array();
  for (const auto& f : c.files) {
    files.push_back(Json{{"name", f.name},
                         {"size", static_cast<int64_t>(f.data.size())},
                         {"sha256", sha256Hex(f.data)}});
  }
  return Json{{"kind", kBackupKind}, {"formatVersion", kBackupFormat},   {"createdAt", c.createdAt},
              {"host", c.host},      {"engineVersion", c.engineVersion}, {"dirs", c.dirs},
              {"files", files}};
}

struct Listed {
  int64_t size = 0;
  std::string sha256;
};

// The manifest's header into `c` and its file list into `listed`.
Result<> readManifest(const std::string& text, BackupContents& c,
                      std::map<std::string, Listed>& listed) {
  // With exceptions off, broken JSON yields a value that is not an object, so it is refused with
  // the same message as a foreign manifest.
  Json m = Json::parse(text, nullptr, false);
  if (!m.is_object() || m.value("kind", Json()) != kBackupKind) {
    return fail("manifest.json không phải của bản sao lưu Kestrava");
  }
  auto format = m.value("formatVersion", Json());
  if (!format.is_number_integer()) return fail("manifest.json thiếu phiên bản định dạng");
  if (format.get<int64_t>() != kBackupFormat) {
    return fail("định dạng sao lưu " + format.dump() +
                " chưa được hỗ trợ (hãy dùng Manager mới hơn)");
  }
  // A header text that is missing or not a string becomes empty; these fields are informative and
  // do not fail the check.
  auto text_ = [&](const char* key) {
    auto v = m.value(key, Json());
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  c.createdAt = text_("createdAt");
  c.host = text_("host");
  c.engineVersion = text_("engineVersion");
  auto files = m.value("files", Json());
  if (!files.is_array()) return fail("manifest.json thiếu danh sách tệp");
  for (const auto& f : files) {
    if (!f.is_object() || !f.value("name", Json()).is_string() ||
        !f.value("size", Json()).is_number_integer() || !f.value("sha256", Json()).is_string()) {
      return fail("manifest.json có mục tệp không hợp lệ");
    }
    auto name = f["name"].get<std::string>();
    // emplace leaves an existing entry alone and reports false, so a name listed twice is an error
    // instead of one of its two hashes being ignored silently.
    if (!listed.emplace(name, Listed{f["size"].get<int64_t>(), f["sha256"].get<std::string>()})
             .second) {
      return fail("manifest.json liệt kê trùng tệp " + name);
    }
  }
  return {};
}

// Every member: a file or a folder, allowed name, not seen before.
Result<> checkMembers(const std::vector<targz::Entry>& entries) {
  std::set<std::string> seen;
  for (const auto& e : entries) {
    std::string shown = text::quote(e.name);
    if (e.type == targz::EntryType::other) {
      return fail("có mục không phải tệp thường (liên kết hoặc tệp đặc biệt): " + shown);
    }
    // The manifest is excepted from the name rule only as a file; a folder called manifest.json
    // falls through to backupNameAllowed and is refused.
    bool manifest = e.name == kManifestName && e.type == targz::EntryType::file;
    if (!manifest && !backupNameAllowed(e.name)) {
      return fail("có tên nằm ngoài thư mục cho phép: " + shown);
    }
    if (!seen.insert(e.name).second) return fail("có tên xuất hiện hai lần: " + shown);
  }
  return {};
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  auto h = sha256::Hasher::create();
  if (!h) return "";
  h->update(bytes);
  return h->finishHex();
}

bool backupNameAllowed(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  // Read as unsigned char, UTF-8 bytes from 0x80 up pass; as signed char they would be negative
  // and count as control characters.
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7F || ch == '\\') return false;
  }
  // Whole parts are compared, so "data/../x" is refused although it begins with data/, while
  // "data/a..b" passes.
  for (const auto& part : text::split(name, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return under(name, kDataRoot) || under(name, kDropInRoot) || name == kVersionName;
}

Result<std::string> packBackup(const BackupContents& contents) {
  std::vector<targz::Entry> entries;
  targz::Entry manifest;
  manifest.name = kManifestName;
  manifest.mode = 0600;
  manifest.data = dumpPretty(manifestOf(contents));
  entries.push_back(std::move(manifest));
  for (const auto& d : contents.dirs) {
    targz::Entry e;
    e.name = d;
    e.type = targz::EntryType::directory;
    // dirs holds names alone, so the server's folder modes are not recorded; restorePayload
    // assigns its own.
    e.mode = 0700;
    entries.push_back(std::move(e));
  }
  for (const auto& f : contents.files) {
    targz::Entry e;
    e.name = f.name;
    e.mode = f.mode;
    e.data = f.data;
    entries.push_back(std::move(e));
  }
  auto tar = targz::writeTar(entries);
  if (!tar) return fail(tar.error());
  return targz::gzip(*tar);
}

Result<BackupContents> checkBackup(std::string_view archive) {
  auto tar = targz::gunzip(archive, kBackupMaxSize);
  if (!tar) return fail("không phải tệp .tar.gz nguyên vẹn (" + tar.error() + ")");
  auto entries = targz::readTar(*tar);
  if (!entries) return fail(entries.error());
  // This has to come first: unique names make the search below hit the one manifest and let a
  // listed file be matched just once.
  if (auto members = checkMembers(*entries); !members) return fail(members.error());

  auto manifest = std::find_if(entries->begin(), entries->end(),
                               [](const targz::Entry& e) { return e.name == kManifestName; });
  if (manifest == entries->end()) return fail("thiếu manifest.json");
  BackupContents c;
  std::map<std::string, Listed> listed;
  if (auto m = readManifest(manifest->data, c, listed); !m) return fail(m.error());

  bool hasData = false;
  for (auto& e : *entries) {
    if (e.name == kManifestName) continue;
    // A folder entry counts too, so an empty data/ still passes.
    hasData = hasData || under(e.name, kDataRoot);
    if (e.type == targz::EntryType::directory) {
      c.dirs.push_back(e.name);
      continue;
    }
    auto it = listed.find(e.name);
    if (it == listed.end()) return fail("tệp " + text::quote(e.name) + " không có trong manifest");
    // The cheap size comparison spares hashing data of the wrong length; both must match before
    // the bytes are moved into c.
    if (it->second.size != static_cast<int64_t>(e.data.size()) ||
        it->second.sha256 != sha256Hex(e.data)) {
      return fail("tệp " + text::quote(e.name) + " không khớp kích thước hoặc mã SHA-256");
    }
    listed.erase(it);
    c.files.push_back({e.name, e.mode, std::move(e.data)});
  }
  // Matched files were erased from the list, so what remains is missing: with data/a and data/b
  // listed and only data/a packed, data/b is named here.
  if (!listed.empty()) {
    return fail("thiếu tệp " + text::quote(listed.begin()->first) + " mà manifest liệt kê");
  }
  if (!hasData) return fail("không có thư mục dữ liệu (data/)");
  return c;
}

BackupContents contentsFromServerTar(const std::vector<targz::Entry>& entries, int& skipped) {
  BackupContents c;
  skipped = 0;
  for (const auto& e : entries) {
    // tar names may begin with "./" or "/", while the paths in kPlaces have neither, so both
    // prefixes are stripped before comparing.
    std::string name = e.name;
    while (startsWith(name, "./")) name.erase(0, 2);
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    std::string mapped;
    for (const auto& p : kPlaces) {
      // Swaps the server root for the archive root: opt/kestrava/data/whitelist.tsv loses its
      // first 17 characters and becomes "data" plus "/whitelist.tsv".
      if (under(name, p.server))
        mapped = p.archive + name.substr(std::string_view(p.server).size());
    }
    if (mapped.empty()) continue;
    // Members outside the known places were dropped above without counting; a link or a disallowed
    // name inside them is reported through skipped.
    if (e.type == targz::EntryType::other || !backupNameAllowed(mapped)) {
      ++skipped;
      continue;
    }
    if (e.type == targz::EntryType::directory) {
      c.dirs.push_back(mapped);
    } else {
      c.files.push_back({mapped, e.mode, e.data});
      if (mapped == kVersionName) {
        auto lines = text::split(e.data, '\n');
        c.engineVersion = lines.empty() ? "" : text::trimSpace(lines.front());
      }
    }
  }
  return c;
}

Result<std::string> restorePayload(const BackupContents& contents) {
  std::vector<targz::Entry> entries;
  auto dir = [&](const std::string& name, unsigned mode) {
    targz::Entry e;
    e.name = name;
    e.type = targz::EntryType::directory;
    e.mode = mode;
    entries.push_back(std::move(e));
  };
  // The roots first, whether or not the archive lists them as folders.
  dir(kDataRoot, 0700);
  bool dropIn = std::any_of(contents.files.begin(), contents.files.end(),
                            [](const BackupFile& f) { return under(f.name, kDropInRoot); });
  if (dropIn) dir(kDropInRoot, 0755);
  for (const auto& d : contents.dirs) {
    // The roots are handled above, so a second entry for the same folder is avoided.
    if (d == kDataRoot || d == kDropInRoot) continue;
    if (under(d, kDataRoot)) dir(d, 0700);
    if (under(d, kDropInRoot)) dir(d, 0755);
  }
  for (const auto& f : contents.files) {
    targz::Entry e;
    e.name = f.name;
    e.data = f.data;
    // An update request is a one-time order to the old server's updater; written on the new
    // server it would make that updater install whatever version the old one was asked for.
    if (f.name == kUpdateRequest) continue;
    if (under(f.name, kDataRoot)) {
      // Keeps the owner's bits, forces read and write, and drops those of group and others: 0755
      // becomes 0700, while 0644 and 0400 become 0600.
      e.mode = (f.mode & 0700U) | 0600U;
    } else if (under(f.name, kDropInRoot)) {
      e.mode = 0644;
    } else {
      continue;  // installed-version stays with the new server's engine program
    }
    entries.push_back(std::move(e));
  }
  auto tar = targz::writeTar(entries);
  if (!tar) return fail(tar.error());
  return targz::gzip(*tar);
}

}  // namespace kestrava::remote
