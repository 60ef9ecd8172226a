#include "ssh/saved_servers.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>

#include "platform/clock_text.h"
#include "platform/file_paths_system.h"
#include "platform/files.h"
#include "platform/layout.h"
#include "platform/state_file.h"
#include "ssh/creds.h"

namespace kestrava::ssh {

namespace {

std::string newId() {
  static std::mutex mu;
  static std::mt19937_64 gen{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
  static const char* hex = "0123456789abcdef";
  std::lock_guard lock(mu);
  std::string id = "srv-";
  for (int i = 0; i < 16; ++i) id += hex[gen() % 16];
  return id;
}

// The id of a server taken over from an older file: the same at every reading of that file.
std::string migratedId(const std::string& host, int port, const std::string& user) {
  uint64_t h = 1469598103934665603ULL;
  std::string key = host;
  key.append("\n").append(std::to_string(port)).append("\n").append(user);
  for (char c : key) {
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  static const char* hex = "0123456789abcdef";
  std::string id = "srv-";
  for (int i = 60; i >= 0; i -= 4) id += hex[(h >> i) & 0xf];
  return id;
}

std::string defaultLabel(const std::string& host, int port, const std::string& user) {
  std::string label = user + "@" + host;
  if (port != 22) label += ":" + std::to_string(port);
  return label;
}

// An entry is used only when everything that names the server is there and well typed.
std::optional<SavedServer> readEntry(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  for (const char* key : {"id", "host", "user"}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string() || it->get<std::string>().empty()) {
      return std::nullopt;
    }
  }
  auto port = item.find("port");
  if (port == item.end() || !port->is_number_integer()) return std::nullopt;
  SavedServer s;
  if (!json::take(item, s)) return std::nullopt;
  if (s.port <= 0 || s.port > 65535) return std::nullopt;
  if (s.auth != "password" && s.auth != "key") return std::nullopt;
  if (s.label.empty()) s.label = defaultLabel(s.host, s.port, s.user);
  return s;
}

// The one login of a file written before the list existed.
std::optional<SavedServer> fromSingleLogin(const Json& doc) {
  sshCredStore old = parseSSHCredStore(doc.dump());
  if (old.host.empty()) return std::nullopt;
  SavedServer s = newServer(old.host, old.port == 0 ? 22 : old.port, old.user);
  if (s.user.empty()) s.user = "root";
  s.id = migratedId(s.host, s.port, s.user);
  s.label = defaultLabel(s.host, s.port, s.user);
  if (old.auth == "key") {
    // An older file says "key" only for a remembered key login.
    s.auth = "key";
    s.remembered = true;
    s.keyPath = old.keyPath;
    s.encPassphrase = old.encPassphrase;
  } else {
    s.remembered = !old.encPassword.empty();
    s.encPassword = old.encPassword;
  }
  return s;
}

// The top of the file as an older manager reads it: the most recently used login.
sshCredStore singleLoginOf(const ServerStore& store) {
  sshCredStore rec;
  if (store.servers.empty()) return rec;
  const SavedServer& s = store.servers.front();
  rec.host = s.host;
  rec.port = s.port;
  rec.user = s.user;
  if (!s.remembered) return rec;
  if (s.auth == "key") {
    rec.auth = "key";
    rec.keyPath = s.keyPath;
    rec.encPassphrase = s.encPassphrase;
  } else {
    rec.encPassword = s.encPassword;
  }
  return rec;
}

std::string encodeStore(const ServerStore& store) {
  Json doc(singleLoginOf(store));
  Json list = Json::array();
  for (const auto& s : store.servers) list.push_back(Json(s));
  for (const auto& raw : store.unreadable) list.push_back(raw);
  doc["servers"] = std::move(list);
  return dumpPretty(doc);
}

}  // namespace

ServerStore parseServerStore(std::string_view text) {
  ServerStore store;
  auto doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) {
    store.damaged = true;
    return store;
  }
  auto list = doc.find("servers");
  if (list != doc.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (auto s = readEntry(item)) {
        store.servers.push_back(std::move(*s));
      } else {
        store.unreadable.push_back(item);
      }
    }
    return store;
  }
  // No list yet (an older file), or one that is not a list: the login at the top still counts.
  store.damaged = list != doc.end();
  store.migrated = true;
  if (auto s = fromSingleLogin(doc)) {
    s->lastUsed = clocktext::nowRFC3339();
    store.servers.push_back(std::move(*s));
  }
  return store;
}

namespace {

// A file that is there but cannot be read is an error, so that no write replaces the logins
// it holds.
Result<ServerStore> readStore() {
  std::string path = sshCredsFile();
  std::error_code ec;
  if (!std::filesystem::exists(files::toPath(path), ec)) return ServerStore{};
  if (!files::fileExists(path)) return fail(path + " không phải là một tệp");
  auto text = files::readFile(path);
  if (!text) return fail(text.error());
  return parseServerStore(*text);
}

}  // namespace

ServerStore loadServerStore() {
  ServerStore store = readStore().value_or(ServerStore{});
  if (!store.migrated || store.servers.empty()) return store;
  // Written in the new shape; should that fail, the next reading takes it over again the same.
  (void)updateServerStore([](ServerStore&) { return true; });
  return readStore().value_or(store);
}

Result<> updateServerStore(const std::function<bool(ServerStore&)>& change) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string path = sshCredsFile();
  auto read = readStore();
  if (!read) return fail(read.error());
  ServerStore& store = *read;
  const bool damaged = store.damaged;  // as read just now: no second read of the file
  if (!change(store)) return {};
  if (store.servers.empty() && store.unreadable.empty() && !store.damaged) {
    return files::removeFile(path);
  }
  // A file that could not be read as a store is kept aside: the logins in it may still be
  // recovered by hand.
  return statefile::save(path, encodeStore(store),
                         [damaged](std::string_view) { return !damaged; });
}

SavedServer* findServer(ServerStore& store, const std::string& host, int port,
                        const std::string& user) {
  for (auto& s : store.servers) {
    if (s.host == host && s.port == port && s.user == user) return &s;
  }
  return nullptr;
}

SavedServer* findServerById(ServerStore& store, const std::string& id) {
  for (auto& s : store.servers) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

SavedServer newServer(const std::string& host, int port, const std::string& user) {
  SavedServer s;
  s.id = newId();
  s.host = host;
  s.port = port;
  s.user = user;
  s.label = defaultLabel(host, port, user);
  return s;
}

void markUsed(ServerStore& store, SavedServer entry) {
  std::erase_if(store.servers, [&](const SavedServer& s) { return s.id == entry.id; });
  entry.lastUsed = clocktext::nowRFC3339();
  store.servers.insert(store.servers.begin(), std::move(entry));
}

}  // namespace kestrava::ssh
