#include "ssh/known_hosts.h"

#include "platform/files.h"
#include "platform/json.h"
#include "platform/layout.h"

namespace kestrava::ssh {

std::string knownHostsFile() {
  return layout::knownHostsFile();
}

KnownHosts loadKnownHosts() {
  auto text = files::readFile(knownHostsFile());
  if (!text) return {};
  return parseKnownHosts(*text);
}

KnownHosts parseKnownHosts(std::string_view text) {
  KnownHosts table;
  auto doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) return table;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return {};
    table[key] = value.get<std::string>();
  }
  return table;
}

void saveKnownHosts(const KnownHosts& table) {
  Json doc = Json::object();
  for (const auto& [key, value] : table) doc[key] = value;
  std::string path = knownHostsFile();
  if (!files::makeDirs(files::dirName(path), 0755)) return;
  (void)files::writeFileAtomic(path, dumpPretty(doc), 0600);
}

}  // namespace kestrava::ssh
