#include "ssh/own_key.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/layout.h"
#include "platform/secret.h"
#include "platform/state_file.h"

namespace kestrava::ssh {

namespace {

constexpr const char* kComment = "kestrava-manager";

// Two set-ups at once must not each make a key and overwrite the other's.
std::mutex makeMu;

Result<OwnKey> makeOwnKey() {
  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK || raw == nullptr) {
    return fail("cannot generate an ed25519 key");
  }
  auto key = std::make_shared<const LoginKey>(raw);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key->key, nullptr, nullptr, nullptr, &text) != SSH_OK ||
      text == nullptr) {
    return fail("cannot export the new key");
  }
  // The private text reaches the disk only protected; its copies in memory are wiped.
  std::string privateText = text;
  std::memset(text, 0, privateText.size());
  ssh_string_free_char(text);
  auto line = publicKeyLine(*key, kComment);
  if (!line) return fail(line.error());
  auto blob = secret::protectSecret(privateText);
  std::fill(privateText.begin(), privateText.end(), '\0');
  if (!blob) return fail(blob.error());
  ownKeyStore rec{*line, base64::encode(*blob)};
  std::string path = ownKeyFile();
  if (auto r = statefile::save(path, dumpPretty(Json(rec))); !r) return fail(r.error());
  return OwnKey{key, *line};
}

}  // namespace

std::string ownKeyFile() {
  return files::joinPath(layout::stateDir(), "ssh-own-key.json");
}

Result<OwnKey> loadOwnKey() {
  auto text = files::readFile(ownKeyFile());
  if (!text) return fail(text.error());
  auto doc = Json::parse(text->begin(), text->end(), nullptr, false);
  ownKeyStore rec;
  if (!doc.is_object() || !json::take(doc, rec) || rec.encPrivateKey.empty()) {
    return fail("the saved key is damaged");
  }
  auto blob = base64::decode(rec.encPrivateKey);
  if (!blob) return fail("the saved key is damaged");
  auto privateText = secret::unprotectSecret(*blob);
  if (!privateText) return fail(privateText.error());
  auto key = loadKeyText(*privateText, "");
  std::fill(privateText->begin(), privateText->end(), '\0');
  if (!key) return fail(key.error().message);
  auto line = publicKeyLine(**key, kComment);
  if (!line) return fail(line.error());
  return OwnKey{*key, *line};
}

Result<OwnKey> ensureOwnKey() {
  std::lock_guard lock(makeMu);
  if (files::fileExists(ownKeyFile())) return loadOwnKey();
  return makeOwnKey();
}

}  // namespace kestrava::ssh
