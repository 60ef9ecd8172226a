#pragma once
// Installs the engine on demand: the Windows package named in the manifest is downloaded with
// progress, its digest checked, and kestrava.exe and mihomo.exe unpacked into the bin folder.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"
#include "resources/download.h"
#include "resources/manifest.h"

namespace kestrava::resources {

inline constexpr const char* kWindowsArtifact = "kestrava-windows-amd64";
inline constexpr const char* kEngineExe = "kestrava.exe";
inline constexpr const char* kMihomoExe = "mihomo.exe";

// 1 exactly while an install runs: one per process, others get the busy answer at once.
extern std::atomic<int> downloadInProgress;

struct ResourceState {
  bool binaryFound = false;
  bool mihomoFound = false;
  bool ready = false;
  bool downloading = false;
  std::string binDir;
};
inline constexpr auto jsonFields(const ResourceState*) {
  using R = ResourceState;
  return json::fields(json::field("binaryFound", &R::binaryFound),
                      json::field("mihomoFound", &R::mihomoFound), json::field("ready", &R::ready),
                      json::field("downloading", &R::downloading),
                      json::field("binDir", &R::binDir));
}

// Payload of the page event "resources:progress".
struct ResourceProgress {
  std::string phase;  // download, verify, extract, done, error
  std::string message;
  int64_t downloaded = 0;
  int64_t total = 0;
  int64_t percent = 0;  // no upper cap: more bytes than expected give more than 100
};
inline constexpr auto jsonFields(const ResourceProgress*) {
  using R = ResourceProgress;
  return json::fields(json::field("phase", &R::phase), json::field("message", &R::message),
                      json::field("downloaded", &R::downloaded), json::field("total", &R::total),
                      json::field("percent", &R::percent));
}
inline constexpr const char* kProgressEvent = "resources:progress";

// The engine path exists as a file and so does mihomo.exe beside it.
bool resourcesReady(const std::string& enginePath);
ResourceState resourceState(const std::string& enginePath, const std::string& binDir);

// Exactly 64 hex digits, either case, after trimming.
bool isHexSHA256(const std::string& text);

// The Windows package from a fetched manifest: URL, digest text and size as found, or why it
// cannot be used (the manifest's own error passes through unchanged).
Result<ManifestArtifact> winArtifact(const Result<FullManifest>& manifest);

struct InstallResult {
  bool ok = false;
  std::string message;
  bool pending = false;
};

struct InstallEnv {
  std::function<bool()> ready;                        // resourcesReady for the current path
  std::function<Result<FullManifest>()> manifest;     // fetchFullManifest from the service
  std::function<void(const ResourceProgress&)> emit;  // to the page; may do nothing
  DownloadOptions download;
};

// The whole install with its events; see the messages in install.cpp.
InstallResult ensureResources(const InstallEnv& env);

}  // namespace kestrava::resources
