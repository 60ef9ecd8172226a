// A state file that could not be read is renamed aside, never written over: what is left in it
// (a host-key pin, a saved login) may still be recovered by hand.
#include <chrono>
#include <filesystem>

#include "platform/file_paths_system.h"
#include "platform/files.h"

namespace kestrava::files {

Result<std::string> keepAside(const std::string& path) {
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string aside = path + kKeptAsideInfix + std::to_string(stamp);
  std::error_code ec;
  std::filesystem::rename(toPath(path), toPath(aside), ec);
  if (ec) return fail(ec.message());
  return aside;
}

}  // namespace kestrava::files
