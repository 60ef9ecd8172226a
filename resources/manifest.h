#pragma once
// The release manifest published by the distribution service: a short view for version checks
// and a full view with the downloadable packages and their digests.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "local/distribution_service.h"
#include "platform/http_client.h"
#include "platform/result.h"

namespace kestrava::resources {

using local::kManifestLimit;
using local::kManifestPath;
using local::serviceURL;

struct ManifestArtifact {
  std::string url;
  std::string sha256;
  int64_t size = 0;  // 0: not stated
};

struct ReleaseNotes {
  std::string vi;
  std::string en;
};

struct ManifestResp {
  std::string version;
  ReleaseNotes releaseNotes;
};

struct FullManifest {
  std::string version;
  std::map<std::string, ManifestArtifact> artifacts;
};

// Decode the first JSON value of the body; what follows it is not looked at. Keys of the
// records match without regard to case, unknown keys are ignored, a wrongly typed value fails.
Result<ManifestResp> decodeManifest(std::string_view body);
Result<FullManifest> decodeFullManifest(std::string_view body);

// GET the manifest from the service: the client's error, "HTTP <status>" unless 200, or the
// decoder's error on the first 1 MiB of the body.
Result<ManifestResp> fetchManifest(http::Client& client, const std::string& host);
Result<FullManifest> fetchFullManifest(http::Client& client, const std::string& host);

}  // namespace kestrava::resources
