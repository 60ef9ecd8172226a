#include "ssh/known_hosts.h"

#include <filesystem>

#include "platform/file_paths_system.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/layout.h"
#include "platform/state_file.h"

namespace kestrava::ssh {

namespace {

// A JSON object whose every value is a fingerprint text.
bool isIntact(std::string_view text) {
  auto doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) return false;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return false;
  }
  return true;
}

// A quoted string without escapes starting at `i`; its end (after the closing quote) or npos.
size_t quotedEnd(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '"') return std::string_view::npos;
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') return std::string_view::npos;
    if (s[j] == '"') return j + 1;
  }
  return std::string_view::npos;
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

// Pairs of quoted strings ("address": "fingerprint") that can still be made out in a damaged
// text.
KnownHosts salvage(std::string_view s) {
  KnownHosts table;
  for (size_t i = s.find('"'); i != std::string_view::npos; i = s.find('"', i)) {
    size_t keyEnd = quotedEnd(s, i);
    if (keyEnd == std::string_view::npos) {
      ++i;
      continue;
    }
    size_t colon = skipSpace(s, keyEnd);
    size_t value = colon < s.size() && s[colon] == ':' ? skipSpace(s, colon + 1) : s.size();
    size_t valueEnd = quotedEnd(s, value);
    if (keyEnd - i > 2 && valueEnd != std::string_view::npos && valueEnd - value > 2) {
      table.emplace(std::string(s.substr(i + 1, keyEnd - i - 2)),
                    std::string(s.substr(value + 1, valueEnd - value - 2)));
      i = valueEnd;
    } else {
      i = keyEnd;
    }
  }
  return table;
}

// Texts of the damaged files kept aside beside the trust file.
std::vector<std::string> keptAside(const std::string& path) {
  std::vector<std::string> texts;
  std::string prefix = files::baseName(path) + files::kKeptAsideInfix;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(files::toPath(files::dirName(path)), ec)) {
    if (files::fromPath(e.path().filename()).rfind(prefix, 0) != 0) continue;
    if (auto t = files::readFile(files::fromPath(e.path()))) texts.push_back(*t);
  }
  return texts;
}

}  // namespace

std::string knownHostsFile() {
  return layout::knownHostsFile();
}

bool TrustStore::mayHaveLostPin(const std::string& address) const {
  if (hosts.count(address) != 0) return false;
  std::string quoted = "\"" + address + "\"";
  for (const auto& text : damaged) {
    if (text.find(quoted) != std::string::npos) return true;
  }
  return false;
}

TrustStore loadTrustStore() {
  TrustStore store;
  std::string path = knownHostsFile();
  store.damaged = keptAside(path);
  auto text = files::readFile(path);
  if (!text) return store;
  store.hosts = parseKnownHosts(*text);
  if (!isIntact(*text)) store.damaged.push_back(*text);
  return store;
}

KnownHosts loadKnownHosts() {
  return loadTrustStore().hosts;
}

KnownHosts parseKnownHosts(std::string_view text) {
  auto doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) return salvage(text);
  KnownHosts table;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_string()) table[key] = value.get<std::string>();
  }
  return table;
}

Result<> saveKnownHosts(const KnownHosts& table) {
  Json doc = Json::object();
  for (const auto& [key, value] : table) doc[key] = value;
  std::string path = knownHostsFile();
  // A trust file that is not intact is kept aside: a pin that could not be read back may still
  // be in it.
  return statefile::save(path, dumpPretty(doc), isIntact);
}

}  // namespace kestrava::ssh
