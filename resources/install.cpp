#include "resources/install.h"

#include "platform/files.h"
#include "platform/layout.h"
#include "platform/text.h"
#include "resources/extract.h"

namespace kestrava::resources {

std::atomic<int> downloadInProgress{0};

bool resourcesReady(const std::string& enginePath) {
  return files::fileExists(enginePath) && files::fileExists(layout::mihomoPathFor(enginePath));
}

ResourceState resourceState(const std::string& enginePath, const std::string& binDir) {
  ResourceState s;
  s.binaryFound = files::fileExists(enginePath);
  s.mihomoFound = files::fileExists(layout::mihomoPathFor(enginePath));
  s.ready = s.binaryFound && s.mihomoFound;
  s.downloading = downloadInProgress.load() != 0;
  s.binDir = binDir;
  return s;
}

bool isHexSHA256(const std::string& text) {
  std::string t = text::trimSpace(text);
  if (t.size() != 64) return false;
  for (char c : t) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<ManifestArtifact> winArtifact(const Result<FullManifest>& manifest) {
  if (!manifest) return fail(manifest.error());
  auto it = manifest->artifacts.find(kWindowsArtifact);
  if (it == manifest->artifacts.end() || text::trimSpace(it->second.url).empty()) {
    return fail(std::string("manifest thiếu artifact ") + kWindowsArtifact);
  }
  const ManifestArtifact& a = it->second;
  if (a.url.rfind("https://", 0) != 0) return fail("URL tải về không phải HTTPS");
  if (!isHexSHA256(a.sha256)) {
    return fail(std::string("manifest thiếu SHA256 hợp lệ cho ") + kWindowsArtifact);
  }
  return a;
}

namespace {

std::string lowerTrimmed(const std::string& s) {
  std::string t = text::trimSpace(s);
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// Drops the downloaded package once it is of no more use. A package that cannot be removed is
// harmless: the next download truncates it, and it is never read as is. After a failure, the
// failure on its way to the user is what they need to hear.
void discardPart(const std::string& part) {
  (void)files::removeFile(part);
}

// Runs the steps after the busy test; each failure emits exactly one error event.
InstallResult install(const InstallEnv& env) {
  auto failWith = [&](const std::string& eventText, const std::string& message) {
    env.emit({"error", eventText, 0, 0, 0});
    return InstallResult{false, message, false};
  };
  const std::string binDir = layout::binDir();
  if (auto r = files::makeDirs(binDir, 0755); !r) {
    return failWith(r.error(), "Không tạo được thư mục bin: " + r.error());
  }
  auto artifact = winArtifact(env.manifest());
  if (!artifact) {
    return failWith(artifact.error(), "Không lấy được thông tin tải về: " + artifact.error());
  }
  env.emit({"download", "Đang tải Kestrava…", 0, artifact->size, 0});

  const std::string part = layout::downloadPartFile();
  auto progress = [&](int64_t downloaded, int64_t total) {
    int64_t percent = total > 0 ? downloaded * 100 / total : 0;
    env.emit({"download", "Đang tải…", downloaded, total, percent});
  };
  auto digest = downloadTo(artifact->url, part, artifact->size, progress, env.download);
  if (!digest) {
    discardPart(part);
    return failWith(digest.error(), "Tải thất bại: " + digest.error());
  }

  env.emit({"verify", "Đang kiểm tra tính toàn vẹn…", 0, 0, 100});
  std::string want = lowerTrimmed(artifact->sha256);
  if (want.empty() || want != *digest) {
    discardPart(part);
    const std::string msg = "SHA256 không khớp — tệp tải về có thể bị hỏng hoặc bị can thiệp.";
    return failWith(msg, msg);
  }

  env.emit({"extract", "Đang giải nén…", 0, 0, 100});
  auto unpacked = extractEngine(part, binDir, kEngineExe, kMihomoExe);
  discardPart(part);
  if (!unpacked) return failWith(unpacked.error(), "Giải nén thất bại: " + unpacked.error());

  if (!env.ready()) {
    const std::string msg = "Giải nén xong nhưng thiếu kestrava.exe hoặc mihomo.exe trong gói.";
    return failWith(msg, msg);
  }
  (void)files::makeDirs(layout::dataDir(), 0700);
  (void)files::makeDirs(layout::configDir(), 0755);
  (void)files::makeDirs(layout::logsDir(), 0755);
  env.emit({"done", "Đã tải xong tài nguyên.", 0, 0, 100});
  return {true, "Đã tải và cài đặt tài nguyên vào " + binDir + ".", false};
}

}  // namespace

InstallResult ensureResources(const InstallEnv& env) {
  if (env.ready()) return {true, "Tài nguyên đã sẵn sàng.", false};
  int idle = 0;
  if (!downloadInProgress.compare_exchange_strong(idle, 1)) {
    return {false, "Đang tải tài nguyên — vui lòng đợi quá trình hiện tại hoàn tất.", true};
  }
  struct Release {
    ~Release() { downloadInProgress.store(0); }
  } release;
  return install(env);
}

}  // namespace kestrava::resources
