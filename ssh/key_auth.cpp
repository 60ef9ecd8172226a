#include "ssh/key_auth.h"

#include <cstring>

#include "platform/files.h"
#include "platform/layout.h"
#include "platform/text.h"

namespace kestrava::ssh {

namespace {

// No real private key comes near this; anything larger was picked by mistake.
constexpr size_t kMaxKeyFile = 1 << 20;

const char* kNotAKey =
    "Tệp này không phải khóa SSH riêng tư mà Manager đọc được. Hãy chọn tệp khóa riêng tư "
    "ed25519, ECDSA hoặc RSA ở định dạng OpenSSH hoặc PEM (thường tên là id_ed25519, id_ecdsa "
    "hoặc id_rsa, không có đuôi .pub).";

KeyError problem(KeyProblem kind, std::string message) {
  return KeyError{kind, std::move(message)};
}

bool looksPublic(const std::string& text) {
  std::string t = text::trimSpace(text);
  for (const char* prefix : {"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-"}) {
    if (t.rfind(prefix, 0) == 0) return true;
  }
  return t.find("PUBLIC KEY-----") != std::string::npos;
}

// Hands libssh the passphrase when, and only when, the key turns out to be encrypted. A
// callback is always given: without one the PEM reader would ask on the terminal.
struct PassphraseAsk {
  const std::string* passphrase = nullptr;
  bool asked = false;
};

int answerPassphrase(const char* /*prompt*/, char* buf, size_t len, int /*echo*/, int /*verify*/,
                     void* userdata) {
  auto* ask = static_cast<PassphraseAsk*>(userdata);
  ask->asked = true;
  const std::string& p = *ask->passphrase;
  if (p.empty() || p.size() + 1 > len) return -1;
  std::memcpy(buf, p.data(), p.size());
  buf[p.size()] = '\0';
  return 0;
}

}  // namespace

KeyResult loadKeyText(const std::string& text, const std::string& passphrase) {
  if (looksPublic(text)) {
    return tl::unexpected(problem(
        KeyProblem::PublicKey,
        "Tệp này là khóa công khai (public key), không dùng để đăng nhập được. Hãy chọn tệp khóa "
        "riêng tư (private key) — thường là tệp cùng tên nhưng không có đuôi .pub."));
  }
  if (text.find("PuTTY-User-Key-File") != std::string::npos) {
    return tl::unexpected(problem(KeyProblem::NotAKey,
                                  "Khóa dạng .ppk chưa được hỗ trợ. Hãy xuất khóa sang định dạng "
                                  "OpenSSH rồi chọn lại tệp đó."));
  }
  if (text.find("PRIVATE KEY-----") == std::string::npos) {
    return tl::unexpected(problem(KeyProblem::NotAKey, kNotAKey));
  }
  PassphraseAsk ask{&passphrase};
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, answerPassphrase, &ask, &key);
  if (rc == SSH_OK && key != nullptr) return std::make_shared<const LoginKey>(key);
  ssh_key_free(key);
  if (ask.asked && passphrase.empty()) {
    return tl::unexpected(problem(KeyProblem::NeedsPassphrase,
                                  "Khóa SSH này được bảo vệ bằng passphrase — hãy nhập passphrase "
                                  "của khóa."));
  }
  if (ask.asked) {
    return tl::unexpected(problem(KeyProblem::WrongPassphrase,
                                  "Sai passphrase của khóa SSH. Hãy nhập lại đúng passphrase bạn "
                                  "đặt khi tạo khóa."));
  }
  return tl::unexpected(problem(KeyProblem::NotAKey, kNotAKey));
}

KeyResult loadKeyFile(const std::string& path, const std::string& passphrase) {
  auto unreadable = [](const std::string& why) {
    return tl::unexpected(problem(KeyProblem::Unreadable, "Không đọc được tệp khóa SSH: " + why));
  };
  if (text::trimSpace(path).empty()) return unreadable("chưa chọn tệp.");
  auto content = files::readFile(path);
  if (!content) return unreadable(content.error());
  if (content->size() > kMaxKeyFile) return tl::unexpected(problem(KeyProblem::NotAKey, kNotAKey));
  return loadKeyText(*content, passphrase);
}

Result<std::string> publicKeyLine(const LoginKey& key, const std::string& comment) {
  ssh_key pub = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key.key, &pub) != SSH_OK) {
    return fail("cannot derive the public key");
  }
  char* b64 = nullptr;
  int rc = ssh_pki_export_pubkey_base64(pub, &b64);
  const char* type = ssh_key_type_to_char(ssh_key_type(pub));
  ssh_key_free(pub);
  if (rc != SSH_OK || b64 == nullptr || type == nullptr) {
    ssh_string_free_char(b64);
    return fail("cannot encode the public key");
  }
  std::string line = std::string(type) + " " + b64;
  ssh_string_free_char(b64);
  if (!comment.empty()) line += " " + comment;
  return line;
}

bool agentSupported() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

std::string agentProblem() {
  // libssh 0.10 speaks to an agent only over a Unix socket; the Windows agent listens on a
  // named pipe it cannot open.
  if (!agentSupported()) {
    return "Bản Windows của Manager chưa dùng được SSH agent. Hãy chọn tệp khóa SSH thay vì "
           "agent.";
  }
  if (layout::env("SSH_AUTH_SOCK").empty()) {
    return "Không thấy SSH agent nào đang chạy cho tài khoản này trên máy (SSH_AUTH_SOCK trống). "
           "Hãy chọn tệp khóa SSH, hoặc chạy ssh-agent và thêm khóa vào đó.";
  }
  return "";
}

std::string keyRefusedMessage(const std::string& user, bool agent) {
  std::string which = agent ? "Không khóa nào trong SSH agent được" : "Khóa SSH này không được";
  return which + " VPS chấp nhận cho tài khoản " + user +
         ". Có thể khóa công khai chưa có trong ~/.ssh/authorized_keys của tài khoản, hoặc VPS "
         "không cho đăng nhập bằng khóa.";
}

}  // namespace kestrava::ssh
