/*
 * Reads the server's state through one privileged shell command, turns the marked Base64 output
 * back into a tar, and writes it as a checked archive on this PC. The data passes through marker
 * search, Base64 decoding, gunzip and tar parsing, then is renamed, packed and checked; a failure
 * in one of these steps returns before the target file is touched. The shell script and the code
 * that reads its output share the four marker strings.
 */
#include "remote/backup.h"

#include <chrono>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/targz.h"
#include "platform/text.h"
#include "remote/backup_archive.h"
#include "remote/layout.h"
#include "remote/update_request.h"
#include "ssh/runner.h"

namespace kestrava::remote {
namespace {

// Underscores are not in the Base64 alphabet, so the encoded data cannot be mistaken for a marker.
constexpr const char* kBegin = "__KESTRAVA_BACKUP_BEGIN__";
constexpr const char* kEnd = "__KESTRAVA_BACKUP_END__";
constexpr const char* kNoData = "__KESTRAVA_BACKUP_NODATA__";
constexpr const char* kUnstable = "__KESTRAVA_BACKUP_UNSTABLE__";

BackupResult failed(std::string message) {
  return {false, std::move(message), "", 0};
}

// The Base64 text between the markers, blanks and line ends dropped; nothing when absent.
std::optional<std::string> between(const std::string& output) {
  auto b = output.find(kBegin);
  if (b == std::string::npos) return std::nullopt;
  b += std::string_view(kBegin).size();
  // The search starts after the opening marker; an output cut off midway has no closing one and
  // counts as absent.
  auto e = output.find(kEnd, b);
  if (e == std::string::npos) return std::nullopt;
  std::string text;
  for (size_t i = b; i < e; ++i) {
    char c = output[i];
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text += c;
  }
  return text;
}

std::string sizeText(size_t bytes) {
  // Rounds up, so 1025 bytes gives (1025 + 1023) / 1024 = 2 KB rather than 1.
  if (bytes < 1024) return std::to_string(bytes) + " byte";
  return std::to_string((bytes + 1023) / 1024) + " KB";
}

}  // namespace

// Builds one shell script. It collects the paths as positional parameters with the leading slash
// cut off by substr(1), and adds the drop-in folder and the version file only if they exist, since
// tar fails on a missing name. umask 077 keeps the temporary copies private to their owner, and
// the trap deletes them on every normal exit, early ones included.
std::string backupCommand() {
  // tar reads them relative to /, so that the archive restores anywhere.
  const std::string data = kDataDir, dropIn = kDropInDir, version = kInstalledVersionFile;
  // Two reads in a row must agree; tar's exit status 1 ("file changed as we read it") fails the
  // round as well. Up to five rounds a second apart, then the caller is told to try again.
  return "umask 077; [ -d " + data + " ] || { echo " + kNoData +
         "; exit 0; }; "
         "t=$(mktemp -d) || exit 1; trap 'rm -rf \"$t\"' EXIT; "
         "set -- " +
         data.substr(1) + "; [ -d " + dropIn + " ] && set -- \"$@\" " + dropIn.substr(1) +
         "; [ -f " + version + " ] && set -- \"$@\" " + version.substr(1) +
         "; "
         "ok=; for i in 1 2 3 4 5; do "
         "if tar -C / --numeric-owner -cf \"$t/a.tar\" \"$@\" 2>\"$t/err\" && "
         "tar -C / --numeric-owner -cf \"$t/b.tar\" \"$@\" 2>>\"$t/err\" && "
         "cmp -s \"$t/a.tar\" \"$t/b.tar\"; then ok=1; break; fi; sleep 1; done; "
         "[ -n \"$ok\" ] || { echo " +
         kUnstable +
         "; cat \"$t/err\"; exit 1; }; "
         "echo " +
         kBegin + "; gzip -c \"$t/a.tar\" | base64; echo " + kEnd;
}

BackupResult remoteBackup(ssh::sshSession& s, const std::string& path) {
  std::string target = text::trimSpace(path);
  if (target.empty()) return failed("Chưa chọn nơi lưu tệp sao lưu.");
  auto ctx = ssh::privCtx(s);
  if (ctx.mode == ssh::privNone) return failed(ssh::noPrivMessage);
  std::string host;
  {
    // The lock is held just for the copy, not during the slow remote read.
    MutexLock lock(s.mu);
    host = s.meta.host;
  }

  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, backupCommand());
  // The markers are tested before r.ok(): the not-installed case exits with 0 and the unstable one
  // with 1, and both get their own message rather than the general read error.
  if (r.output.find(kNoData) != std::string::npos) {
    return failed(
        "Chưa cài Kestrava trên VPS (không có thư mục dữ liệu) — không có gì để sao lưu.");
  }
  if (r.output.find(kUnstable) != std::string::npos) {
    return failed(
        "Dữ liệu trên VPS thay đổi liên tục trong lúc đọc — chưa sao lưu được, hãy thử lại sau.");
  }
  auto text = between(r.output);
  if (!r.ok() || !text) {
    return failed("Không đọc được dữ liệu trên VPS: " +
                  (r.ok() ? std::string("kết quả không đầy đủ") : r.error) +
                  (text::trimSpace(r.output).empty() ? "" : " — " + text::tail(r.output, 500)));
  }
  auto packed = base64::decode(*text);
  if (!packed) return failed("Dữ liệu nhận từ VPS bị hỏng: " + packed.error());
  auto tar = targz::gunzip(*packed, kBackupMaxSize);
  if (!tar) return failed("Dữ liệu nhận từ VPS bị hỏng: " + tar.error());
  auto entries = targz::readTar(*tar);
  if (!entries) return failed("Dữ liệu nhận từ VPS bị hỏng: " + entries.error());

  int skipped = 0;
  BackupContents contents = contentsFromServerTar(*entries, skipped);
  // contentsFromServerTar fills in files, folders and the engine version; time and host are added
  // here, before packing, because packBackup writes them into the manifest.
  contents.createdAt = rfc3339UTC(std::chrono::system_clock::now());
  contents.host = host;
  auto archive = packBackup(contents);
  if (!archive) return failed("Không tạo được tệp sao lưu: " + archive.error());
  // What is written must pass the same check that a restore makes.
  if (auto check = checkBackup(*archive); !check) {
    return failed("Không tạo được tệp sao lưu: " + check.error());
  }
  if (auto w = files::writeFileAtomic(target, *archive, 0600); !w) {
    return failed("Không ghi được tệp sao lưu: " + w.error());
  }

  std::string message = "Đã sao lưu Kestrava trên VPS vào " + target + " (" +
                        std::to_string(contents.files.size()) + " tệp, " +
                        sizeText(archive->size()) + ").";
  if (skipped > 0) {
    message += " Bỏ qua " + std::to_string(skipped) +
               " mục không phải tệp thường (liên kết hoặc tệp đặc biệt).";
  }
  return {true, message, target, static_cast<int64_t>(archive->size())};
}

}  // namespace kestrava::remote
