#include "resources/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace kestrava::resources {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string zipError(zip_t* archive) {
  return zip_error_strerror(zip_get_error(archive));
}

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

Result<> writeZipEntry(zip_t* archive, zip_uint64_t index, const std::string& target,
                       int64_t limit) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) return fail(zipError(archive));
  struct CloseEntry {
    zip_file_t* f;
    ~CloseEntry() { zip_fclose(f); }
  } closeEntry{entry};

  const std::string part = target + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return fail("open " + part + ": " + std::strerror(errno));
  auto discard = [&](std::string why) {
    if (fd >= 0) ::close(fd);
    ::unlink(part.c_str());
    return fail(std::move(why));
  };

  std::vector<char> buf(1 << 16);
  int64_t left = limit;
  while (left > 0) {
    auto want =
        static_cast<zip_uint64_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    zip_int64_t got = zip_fread(entry, buf.data(), want);
    if (got < 0) return discard(zip_error_strerror(zip_file_get_error(entry)));
    if (got == 0) break;
    if (!writeAll(fd, buf.data(), static_cast<size_t>(got))) {
      return discard("write " + part + ": " + std::strerror(errno));
    }
    left -= got;
  }
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return discard("close " + part + ": " + std::strerror(errno));
  ::unlink(target.c_str());
  if (::rename(part.c_str(), target.c_str()) != 0) {
    return discard("rename " + part + ": " + std::strerror(errno));
  }
  return {};
}

Result<> extractEngine(const std::string& zipPath, const std::string& destDir,
                       const std::string& engineName, const std::string& mihomoName) {
  int err = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  if (archive == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = "open " + zipPath + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail(why);
  }
  struct CloseArchive {
    zip_t* a;
    ~CloseArchive() { zip_discard(a); }
  } closeArchive{archive};

  const std::string wantEngine = lower(engineName);
  const std::string wantMihomo = lower(mihomoName);
  bool engineFound = false;
  bool mihomoFound = false;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && !(engineFound && mihomoFound); ++i) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) return fail(zipError(archive));
    std::string name = raw;
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;  // a folder
    auto slash = name.find_last_of("/\\");
    std::string base = lower(slash == std::string::npos ? name : name.substr(slash + 1));
    std::string target;
    if (base == wantEngine) {
      target = files::joinPath(destDir, engineName);
      engineFound = true;
    } else if (base == wantMihomo) {
      target = files::joinPath(destDir, mihomoName);
      mihomoFound = true;
    } else {
      continue;
    }
    if (auto r = writeZipEntry(archive, static_cast<zip_uint64_t>(i), target); !r) return r;
  }
  if (!engineFound) return fail("không thấy " + engineName + " trong gói");
  if (!mihomoFound) return fail("không thấy " + mihomoName + " trong gói");
  return {};
}

}  // namespace kestrava::resources
