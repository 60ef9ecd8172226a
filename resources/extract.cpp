#include "resources/extract.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/stream_file.h"
#include "platform/text.h"

namespace kestrava::resources {
namespace {

std::string zipError(zip_t* archive) {
  return zip_error_strerror(zip_get_error(archive));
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
  auto created = files::StreamFile::create(part, 0755);
  if (!created) return fail(created.error());
  files::StreamFile out = std::move(*created);
  auto discard = [&](std::string why) {
    (void)out.close();
    (void)files::removeFile(part);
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
    if (auto w = out.write({buf.data(), static_cast<size_t>(got)}); !w) return discard(w.error());
    left -= got;
  }
  if (auto c = out.close(); !c) return discard(c.error());
  (void)files::removeFile(target);
  if (auto r = files::replaceFile(part, target); !r) return discard(r.error());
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

  const std::string wantEngine = text::lowerAscii(engineName);
  const std::string wantMihomo = text::lowerAscii(mihomoName);
  bool engineFound = false;
  bool mihomoFound = false;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && !(engineFound && mihomoFound); ++i) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) return fail(zipError(archive));
    std::string name = raw;
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;  // a folder
    auto slash = name.find_last_of("/\\");
    std::string base = text::lowerAscii(slash == std::string::npos ? name : name.substr(slash + 1));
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
