// The engine package: a zip whose entry names (folders, "..", absolute paths, backslashes, odd
// cases) come from whoever served it. Whatever they say, only the two executables may appear in
// the destination, under their fixed names, and no part file may stay behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "resources/extract.h"

namespace fs = std::filesystem;

namespace {

const fs::path& workDir() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/zip-entries-fuzz.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path zip = workDir() / "package.zip";
  const fs::path dest = workDir() / "out" / "bin";
  fs::remove_all(workDir() / "out");
  fs::create_directories(dest);
  std::ofstream(zip, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)kestrava::resources::extractEngine(zip, dest, "kestrava.exe", "mihomo.exe");
  for (const auto& e : fs::recursive_directory_iterator(workDir() / "out")) {
    if (e.path() == dest) continue;
    auto name = e.path().filename().string();
    if (e.path().parent_path() != dest || (name != "kestrava.exe" && name != "mihomo.exe")) {
      std::abort();  // a file outside the two fixed names
    }
  }
  for (const auto& e : fs::directory_iterator(workDir())) {
    auto name = e.path().filename().string();
    if (name != "package.zip" && name != "out") std::abort();  // written beside the package
  }
  return 0;
}
