// The file dialogs of the server backup: where to save a new archive and which one to restore.
// The backup and the restore themselves are remote/backup.h and remote/restore.h.
#include <cctype>
#include <ctime>

#include "app/app.h"
#include "platform/clock_text.h"

namespace kestrava::app {
namespace {

const char* kFilterName = "Bản sao lưu Kestrava (*.tar.gz)";
const char* kFilterPattern = "*.tar.gz";

// "kestrava-<server>-<date>.tar.gz", with only characters that every file system takes.
std::string suggestedName(const std::string& host) {
  std::string safe;
  for (unsigned char c : host) safe += std::isalnum(c) || c == '.' || c == '-' ? char(c) : '-';
  std::string date = clocktext::format(std::time(nullptr), clocktext::Zone::local, "%Y%m%d-%H%M");
  return "kestrava-" + (safe.empty() ? std::string("vps") : safe) + "-" + date + ".tar.gz";
}

}  // namespace

Result<std::string> App::PickBackupSave() {
  ShellContext* shell = ctx.load();
  if (shell == nullptr) return fail("the window is not ready");
  std::string host;
  {
    MutexLock lock(ssh.mu);
    host = ssh.meta.host;
  }
  return shell->saveFileDialog({"Lưu bản sao lưu VPS", kFilterName, kFilterPattern},
                               suggestedName(host));
}

Result<std::string> App::PickBackupOpen() {
  ShellContext* shell = ctx.load();
  if (shell == nullptr) return fail("the window is not ready");
  return shell->openFileDialog({"Chọn bản sao lưu để khôi phục", kFilterName, kFilterPattern});
}

}  // namespace kestrava::app
