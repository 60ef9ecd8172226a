#pragma once
// The page's version check: the running engine's version against the published release.
#include <string>

#include "platform/json.h"
#include "platform/json_fields.h"
#include "resources/manifest.h"

namespace kestrava::resources {

struct UpdateInfo {
  std::string currentVersion;
  std::string latestVersion;
  bool updateAvailable = false;
  std::string releaseNotes;
  std::string error;
};
inline constexpr auto jsonFields(const UpdateInfo*) {
  using R = UpdateInfo;
  return json::fields(json::field("currentVersion", &R::currentVersion),
                      json::field("latestVersion", &R::latestVersion),
                      json::field("updateAvailable", &R::updateAvailable),
                      json::field("releaseNotes", &R::releaseNotes),
                      json::field("error", &R::error));
}

// `current` is the running engine's version, empty when none answers. Never fails: a manifest
// error lands in `error` with its user-facing prefix.
UpdateInfo updateInfo(const std::string& current, const Result<ManifestResp>& manifest);

}  // namespace kestrava::resources
