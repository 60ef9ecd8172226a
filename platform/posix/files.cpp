#include "platform/files.h"

#include <filesystem>

#include "platform/file_paths_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestrava::files {
namespace {

// Error texts in the usual "operation path: reason" form.
std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

Result<> writeAll(int fd, const std::string& content, const std::string& path) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(sysError("open", path, errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail(sysError("read", path, EIO));
  return out.str();
}

Result<> makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", path, ENOTDIR));
  }
  std::string parent = dirName(path);
  if (!parent.empty() && parent != path) {
    if (auto r = makeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return fail(sysError("mkdir", path, errno));
  }
  // The umask may have narrowed the bits; the product asks for exact ones.
  ::chmod(path.c_str(), mode);
  return {};
}

Result<> writeFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
  sweepStaleTemps(path);
  std::string tmpl = joinPath(dirName(path), "." + baseName(path) + ".tmp-XXXXXX");
  // Close-on-exec: a process started meanwhile (the engine) must not inherit it.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", path, errno));
  auto cleanup = [&](std::string err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(err));
  };
  if (::fchmod(fd, mode) != 0) return cleanup(sysError("chmod", path, errno));
  if (auto r = writeAll(fd, content, path); !r) return cleanup(r.error());
  if (::fsync(fd) != 0) return cleanup(sysError("sync", path, errno));
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return fail(sysError("close", path, errno));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(sysError("rename", path, err));
  }
  // Make the rename itself durable.
  int dirFd = ::open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

Result<> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(sysError("remove", path, errno));
  return {};
}

std::filesystem::path toPath(const std::string& text) {
  return std::filesystem::path(text);
}

std::string fromPath(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace kestrava::files
