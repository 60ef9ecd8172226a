#pragma once
// The backup archive of a server's gateway: a .tar.gz made on this PC that holds manifest.json
// and three kinds of members, each standing for one place on the server:
//   data/...                 the engine's data folder (kDataDir in remote/layout.h) (whitelist,
//   admin
//                            password, the configuration copy, the engine's own state)
//   kestrava.service.d/...   the unit's drop-in folder (the command line the engine runs with)
//   installed-version        the installed-version file (kept for the record; a restore does not
//                            write it, since it describes the engine program of the old server)
// The manifest names every file with its size and SHA-256, so a damaged archive is found before
// anything on a server changes.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/targz.h"

namespace kestrava::remote {

inline constexpr int kBackupFormat = 1;
inline constexpr const char* kBackupKind = "kestrava-server-backup";
// Far above any real data folder; keeps a hostile archive from filling memory.
inline constexpr size_t kBackupMaxSize = 512UL * 1024 * 1024;

struct BackupFile {
  std::string name;  // archive name, e.g. "data/whitelist.tsv"
  unsigned mode = 0600;
  std::string data;
};

struct BackupContents {
  std::string createdAt;  // RFC 3339, UTC
  std::string host;       // the server it was taken from
  std::string engineVersion;
  std::vector<std::string> dirs;  // folders, so that empty ones come back too
  std::vector<BackupFile> files;
};

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

// True for a member name that stays inside its place: relative, no "." or ".." or empty part,
// no backslash or control character, and under data/, kestrava.service.d/ or installed-version.
bool backupNameAllowed(const std::string& name);

// The archive's bytes: manifest.json first, then the folders and the files.
Result<std::string> packBackup(const BackupContents& contents);

// Checks an archive whole: gzip and tar intact, only files and folders, every name allowed and
// unique, the manifest present and of a known format, every file listed with a matching size
// and SHA-256 and nothing unlisted, the data folder present. The error is a Vietnamese reason.
Result<BackupContents> checkBackup(std::string_view archive);

// What the server's tar of "/" (members opt/kestrava/data..., etc/systemd/system/
// kestrava.service.d..., opt/kestrava/bin/installed-version) holds, under archive names.
// Links and special files are left out and counted in `skipped`.
BackupContents contentsFromServerTar(const std::vector<targz::Entry>& entries, int& skipped);

// The tar.gz that a restore unpacks on the server: the data folder and the drop-in with the
// modes the service expects (data folders 0700, files owner-only; drop-in 0755/0644). A pending
// update request of the old server is left out.
Result<std::string> restorePayload(const BackupContents& contents);

}  // namespace kestrava::remote
