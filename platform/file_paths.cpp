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

std::string baseName(const std::string& path) {
  return fromPath(toPath(path).filename());
}

}  // namespace kestrava::files
