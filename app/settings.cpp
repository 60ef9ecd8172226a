#include "app/settings.h"

#include "platform/files.h"
#include "platform/json_fields.h"

namespace kestrava::app {
namespace {

Result<> takeExpose(ManagerSettings& s, const Json& v) {
  if (!v.is_object()) return fail("cannot decode " + std::string(v.type_name()) + " into object");
  ExposePrefs p;
  static const std::vector<json::Field<ExposePrefs>> fields = {
      json::field("panelPublic", &ExposePrefs::panelPublic),
      json::field("proxyPublic", &ExposePrefs::proxyPublic),
  };
  auto r = json::decodeObject(v, p, fields);
  s.expose = p;
  return r;
}

}  // namespace

void to_json(Json& j, const ExposePrefs& p) {
  j = Json::object();
  j["panelPublic"] = p.panelPublic;
  j["proxyPublic"] = p.proxyPublic;
}

void to_json(Json& j, const ManagerConfig& c) {
  j = Json::object();
  j["binaryPath"] = c.binaryPath;
  j["binaryFound"] = c.binaryFound;
  j["mihomoFound"] = c.mihomoFound;
  j["dataDir"] = c.dataDir;
  j["binDir"] = c.binDir;
  j["configDir"] = c.configDir;
  j["installDir"] = c.installDir;
  j["panelURL"] = c.panelURL;
}

ManagerSettings loadSettings(const std::string& path) {
  auto raw = files::readFile(path);
  if (!raw) return ManagerSettings{};
  return parseSettings(*raw);
}

ManagerSettings parseSettings(std::string_view text) {
  ManagerSettings s;
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return s;
  static const std::vector<json::Field<ManagerSettings>> fields = {
      json::field("binaryPath", &ManagerSettings::binaryPath),
      {"expose", takeExpose},
      json::field("distributionHost", &ManagerSettings::distributionHost),
  };
  ManagerSettings decoded;
  if (doc.is_object() || doc.is_null()) {
    (void)json::decodeObject(doc, decoded, fields);  // wrongly typed keys are skipped
    s = decoded;
  }
  return s;
}

std::string encodeSettings(const ManagerSettings& s) {
  Json j = Json::object();
  j["binaryPath"] = s.binaryPath;
  if (s.expose) j["expose"] = *s.expose;
  if (!s.distributionHost.empty()) j["distributionHost"] = s.distributionHost;
  return dumpPretty(j);
}

Result<> persistSettings(const std::string& path, const ManagerSettings& s) {
  if (auto r = files::makeDirs(files::dirName(path), 0755); !r) return r;
  return files::writeFileAtomic(path, encodeSettings(s), 0600);
}

}  // namespace kestrava::app
