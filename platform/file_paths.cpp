// Path helpers of files.h that are the same on every system but for the separator.
#include <filesystem>

#include "platform/file_paths_system.h"
#include "platform/files.h"

namespace kestrava::files {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool isSeparator(char c) {
  return c == '\\' || c == '/';
}
#else
constexpr char kSeparator = '/';
bool isSeparator(char c) {
  return c == '/';
}
#endif

}  // namespace

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (isSeparator(dir.back())) return dir + name;
  return dir + kSeparator + name;
}

std::string dirName(const std::string& path) {
  auto parent = fromPath(toPath(path).parent_path());
  return parent.empty() ? "." : parent;
}

// Relative to the working folder at the time of the call: a launcher that changes folder later
// must not reinterpret it.
std::string absolutePath(const std::string& path) {
  if (path.empty() || toPath(path).is_absolute()) return path;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  std::string rel = path;
  while (rel.size() >= 2 && rel[0] == '.' && isSeparator(rel[1])) rel.erase(0, 2);
  return rel.empty() || rel == "." ? fromPath(cwd) : joinPath(fromPath(cwd), rel);
}

std::string baseName(const std::string& path) {
  return fromPath(toPath(path).filename());
}

}  // namespace kestrava::files
