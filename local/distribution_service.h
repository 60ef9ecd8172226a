#pragma once
// The distribution service that publishes the engine: every request is an HTTPS GET to a host
// that is a setting (App::distributionHost, "host" or "host:port"), with the server certificate
// verified. The release manifest (resources/manifest.h), the IP echo (local/public_ip.h) and the
// server install script are reached through these paths.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrava::local {

inline constexpr std::string_view kManifestPath = "/static/updates/manifest.json";
inline constexpr size_t kManifestLimit = 1 << 20;  // bytes of the manifest that are read
inline constexpr std::string_view kPublicIPPath = "/ip";
inline constexpr size_t kPublicIPLimit = 128;  // bytes of the IP echo that are read
inline constexpr std::string_view kInstallScriptPath = "/install.sh";

// "https://" + host + path: every address of the service.
inline std::string serviceURL(const std::string& host, std::string_view path) {
  return "https://" + host + std::string(path);
}

}  // namespace kestrava::local
