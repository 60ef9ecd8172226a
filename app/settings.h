#pragma once
// The manager's own settings file: the chosen engine executable, the remembered exposure
// choices of the server tab, and the distribution service's host.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace kestrava::app {

struct ExposePrefs {
  bool panelPublic = false;
  bool proxyPublic = false;
};
inline constexpr auto jsonFields(const ExposePrefs*) {
  using R = ExposePrefs;
  return json::fields(json::field("panelPublic", &R::panelPublic),
                      json::field("proxyPublic", &R::proxyPublic));
}

struct ManagerSettings {
  std::string binaryPath;
  std::optional<ExposePrefs> expose;
  // Host (or host:port) of the distribution service; empty means the built-in default.
  std::string distributionHost;
};
inline constexpr auto jsonFields(const ManagerSettings*) {
  using R = ManagerSettings;
  return json::fields(json::field("binaryPath", &R::binaryPath),
                      json::field("expose", &R::expose, json::kOmitEmpty),
                      json::field("distributionHost", &R::distributionHost, json::kOmitEmpty));
}

// Reads the settings file; a missing or malformed file gives the defaults, a key of the wrong
// type is skipped.
ManagerSettings loadSettings(const std::string& path);
// The file's text as loadSettings reads it.
ManagerSettings parseSettings(std::string_view text);
std::string encodeSettings(const ManagerSettings& s);
Result<> persistSettings(const std::string& path, const ManagerSettings& s);

struct ManagerConfig {
  std::string binaryPath;
  bool binaryFound = false;
  bool mihomoFound = false;
  std::string dataDir;
  std::string binDir;
  std::string configDir;
  std::string installDir;
  std::string panelURL;
};
inline constexpr auto jsonFields(const ManagerConfig*) {
  using R = ManagerConfig;
  return json::fields(
      json::field("binaryPath", &R::binaryPath), json::field("binaryFound", &R::binaryFound),
      json::field("mihomoFound", &R::mihomoFound), json::field("dataDir", &R::dataDir),
      json::field("binDir", &R::binDir), json::field("configDir", &R::configDir),
      json::field("installDir", &R::installDir), json::field("panelURL", &R::panelURL));
}

inline constexpr const char* kDefaultDistributionHost = "kestrava.example";

}  // namespace kestrava::app
