#pragma once
// The release manifest published by the distribution service: a short view for version checks
// and a full view with the downloadable packages and their digests.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "local/distribution_service.h"
#include "platform/http_client.h"
#include "platform/json_fields.h"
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
inline constexpr auto jsonFields(const ManifestArtifact*) {
  using R = ManifestArtifact;
  return json::fields(json::field("url", &R::url), json::field("sha256", &R::sha256),
                      json::field("size", &R::size));
}

struct ReleaseNotes {
  std::string vi;
  std::string en;
};
inline constexpr auto jsonFields(const ReleaseNotes*) {
  using R = ReleaseNotes;
  return json::fields(json::field("vi", &R::vi), json::field("en", &R::en));
}

struct ManifestResp {
  std::string version;
  ReleaseNotes releaseNotes;
};
inline constexpr auto jsonFields(const ManifestResp*) {
  using R = ManifestResp;
  return json::fields(json::field("version", &R::version),
                      json::field("releaseNotes", &R::releaseNotes));
}

// Map keys are taken exactly as written; a null entry is an empty artifact.
Result<> take(const Json& j, std::map<std::string, ManifestArtifact>& out);

struct FullManifest {
  std::string version;
  std::map<std::string, ManifestArtifact> artifacts;
};
inline constexpr auto jsonFields(const FullManifest*) {
  using R = FullManifest;
  return json::fields(json::field("version", &R::version), json::field("artifacts", &R::artifacts));
}

// Decode the first JSON value of the body; what follows it is not looked at. Keys of the
// records match without regard to case, unknown keys are ignored, a wrongly typed value fails.
Result<ManifestResp> decodeManifest(std::string_view body);
Result<FullManifest> decodeFullManifest(std::string_view body);

// GET the manifest from the service: the client's error, "HTTP <status>" unless 200, or the
// decoder's error on the first 1 MiB of the body.
Result<ManifestResp> fetchManifest(http::Client& client, const std::string& host);
Result<FullManifest> fetchFullManifest(http::Client& client, const std::string& host);

}  // namespace kestrava::resources
