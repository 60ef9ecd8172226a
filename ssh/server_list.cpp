/*
 * Carries out the picker's actions directly on the stored file, with no list held between calls.
 * Reading actions take a fresh copy through loadServerStore, while changes run inside the callback
 * given to updateServerStore, so the entry is looked up in the same step that writes it. A
 * callback hands its outcome back through captured locals, which are checked afterwards: a store
 * error first, then an entry that was not found.
 */
#include "ssh/server_list.h"

#include "platform/text.h"
#include "ssh/creds.h"
#include "ssh/errors.h"
#include "ssh/known_hosts.h"

namespace kestrava::ssh {

namespace {

constexpr const char* kUnknownServer =
    "Không tìm thấy VPS này trong danh sách đã lưu (có thể đã bị xóa).";

}  // namespace

std::vector<SavedServerInfo> serverList() {
  std::vector<SavedServerInfo> list;
  for (const auto& s : loadServerStore().servers) {
    list.push_back({s.id, s.label, s.host, s.port, s.user, s.auth, s.remembered, s.lastUsed});
  }
  return list;
}

SSHResult serverRename(const std::string& id, const std::string& labelIn) {
  std::string label = text::trimSpace(labelIn);
  if (label.empty()) return failResult("Hãy nhập tên cho VPS.");
  bool found = false;
  // An unknown id makes the callback return false, so nothing is written and the call ends with
  // kUnknownServer.
  auto r = updateServerStore([&](ServerStore& store) {
    SavedServer* s = findServerById(store, id);
    found = s != nullptr;
    if (found) s->label = label;
    return found;
  });
  if (!r) return failResult("Không lưu được tên mới: " + r.error());
  if (!found) return failResult(kUnknownServer);
  return okResult("Đã đổi tên VPS thành “" + label + "”.");
}

SSHResult serverForget(const std::string& id, std::optional<bool> forgetHostKey) {
  std::optional<SavedServer> gone;
  auto r = updateServerStore([&](ServerStore& store) {
    SavedServer* s = findServerById(store, id);
    if (s == nullptr) return false;
    // Copied before the erase, which invalidates `s`; the label, host and port are still needed
    // for the message and the trust table.
    gone = *s;
    std::erase_if(store.servers, [&](const SavedServer& e) { return e.id == id; });
    return true;
  });
  if (!r) return failResult("Không xóa được VPS đã lưu: " + r.error());
  if (!gone) return failResult(kUnknownServer);
  std::string message = "Đã xóa “" + gone->label + "” khỏi danh sách VPS đã lưu.";
  if (!forgetHostKey.value_or(false)) return okResult(message);
  auto table = loadKnownHosts();
  // The server entry is already gone by now, so a failed save here returns a failure whose text
  // still says that the server was removed.
  if (table.erase(dialAddress(gone->host, gone->port)) != 0) {
    if (auto saved = saveKnownHosts(table); !saved) {
      return failResult(message + " Nhưng không xóa được khóa host đã tin cậy: " + saved.error());
    }
  }
  return okResult(message + " Khóa host đã tin cậy của VPS này cũng đã được xóa.");
}

SSHResult serverConnect(sshSession& s, const std::string& id) {
  auto store = loadServerStore();
  const SavedServer* server = findServerById(store, id);
  if (server == nullptr) return failResult(kUnknownServer);
  return connectSavedServer(s, *server);
}

std::optional<ServerExposure> serverExposure(const std::string& host, int port,
                                             const std::string& user) {
  auto store = loadServerStore();
  const SavedServer* s = findServer(store, host, port, user);
  // Both an unknown login and a saved server without choices give nullopt.
  if (s == nullptr) return std::nullopt;
  return s->expose;
}

Result<bool> setServerExposure(const std::string& host, int port, const std::string& user,
                               const ServerExposure& choice) {
  bool found = false;
  auto r = updateServerStore([&](ServerStore& store) {
    SavedServer* s = findServer(store, host, port, user);
    found = s != nullptr;
    if (found) s->expose = choice;
    return found;
  });
  // An error means the store could not be updated; false means it was fine but holds no such
  // login.
  if (!r) return fail(r.error());
  return found;
}

}  // namespace kestrava::ssh
