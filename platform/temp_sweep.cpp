// Leftovers of atomic writes that never reached their rename (the process was killed between
// the two): they sit beside the target under a name of their own and nothing else removes them.
#include <chrono>
#include <filesystem>

#include "platform/file_paths_system.h"
#include "platform/files.h"

namespace kestrava::files {

namespace {

// A writer needs milliseconds; a temporary file this old has no writer left.
constexpr auto kStaleAfter = std::chrono::minutes(10);

bool isTempOf(const std::string& name, const std::string& base) {
  // ".<name>.tmp-XXXXXX" (POSIX mkstemp) and "<name>.tmp-<pid>-<n>-<ticks>" (Windows).
  for (const auto& prefix : {"." + base + ".tmp-", base + ".tmp-"}) {
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

void sweepStaleTemps(const std::string& path) {
  namespace fs = std::filesystem;
  std::string base = baseName(path);
  if (base.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(toPath(dirName(path)), ec);
  if (ec) return;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : it) {
    if (!isTempOf(fromPath(entry.path().filename()), base)) continue;
    if (!entry.is_regular_file(ec)) continue;
    auto written = entry.last_write_time(ec);
    if (ec || now - written < kStaleAfter) continue;
    fs::remove(entry.path(), ec);
  }
}

}  // namespace kestrava::files
