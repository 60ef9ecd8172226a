#include "resources/update_check.h"

#include "resources/semver.h"

namespace kestrava::resources {

UpdateInfo updateInfo(const std::string& current, const Result<ManifestResp>& manifest) {
  UpdateInfo info;
  info.currentVersion = current;
  if (!manifest) {
    info.error = "Không kiểm tra được cập nhật: " + manifest.error();
    return info;
  }
  info.latestVersion = manifest->version;
  info.releaseNotes =
      manifest->releaseNotes.vi.empty() ? manifest->releaseNotes.en : manifest->releaseNotes.vi;
  info.updateAvailable = !current.empty() && semverCompare(manifest->version, current) > 0;
  return info;
}

}  // namespace kestrava::resources
