#include "app/settings.h"

#include "platform/files.h"
#include "platform/json_fields.h"
#include "platform/state_file.h"

namespace kestrava::app {

ManagerSettings loadSettings(const std::string& path) {
  auto raw = files::readFile(path);
  if (!raw) return ManagerSettings{};
  return parseSettings(*raw);
}

ManagerSettings parseSettings(std::string_view text) {
  ManagerSettings s;
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return s;
  (void)json::take(doc, s);  // wrongly typed keys are skipped
  return s;
}

std::string encodeSettings(const ManagerSettings& s) {
  return dumpPretty(Json(s));
}

Result<> persistSettings(const std::string& path, const ManagerSettings& s) {
  return statefile::save(path, encodeSettings(s));
}

}  // namespace kestrava::app
