#include "ssh/login.h"

#include "ssh/key_auth.h"

#include <string>
#include <vector>

namespace kestrava::ssh::detail {

std::string libError(ssh_session s) {
  const char* e = ssh_get_error(s);
  return (e != nullptr && *e != '\0') ? e : "unknown error";
}

namespace {

int kbdintLogin(ssh_session s, const DialOptions& o, std::string& abortError) {
  int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  while (rc == SSH_AUTH_INFO) {
    int n = ssh_userauth_kbdint_getnprompts(s);
    std::vector<KbdPrompt> prompts;
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      const char* p = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
      prompts.push_back({p != nullptr ? p : "", echo != 0});
    }
    std::vector<std::string> answers;
    if (o.answer) {
      auto r = o.answer(prompts);
      if (!r) {
        abortError = r.error();
        return SSH_AUTH_ERROR;
      }
      answers = std::move(*r);
    } else {
      answers.assign(prompts.size(), o.passwordText);
    }
    for (int i = 0; i < n; ++i) {
      const std::string& a = static_cast<size_t>(i) < answers.size() ? answers[i] : o.passwordText;
      ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), a.c_str());
    }
    rc = ssh_userauth_kbdint(s, nullptr, nullptr);
  }
  return rc;
}

std::vector<std::string> methodNames(int offered) {
  std::vector<std::string> names;
  if ((offered & SSH_AUTH_METHOD_PUBLICKEY) != 0) names.emplace_back("publickey");
  if ((offered & SSH_AUTH_METHOD_PASSWORD) != 0) names.emplace_back("password");
  if ((offered & SSH_AUTH_METHOD_INTERACTIVE) != 0) names.emplace_back("keyboard-interactive");
  return names;
}

// The caller's key or the agent's keys. A partial success (the server wants a second method
// too) lets the password methods follow.
int keyLogin(ssh_session s, const DialOptions& o) {
  if (o.key) return ssh_userauth_publickey(s, nullptr, o.key->key);
#ifndef _WIN32
  if (o.agent) return ssh_userauth_agent(s, nullptr);
#endif
  return SSH_AUTH_DENIED;
}

}  // namespace

tl::expected<void, DialError> login(ssh_session s, const DialOptions& o) {
  auto failed = [](DialFailure kind, std::string text) {
    return tl::unexpected(DialError{kind, std::move(text)});
  };
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) return failed(DialFailure::Other, "ssh: " + libError(s));
  int offered = ssh_userauth_list(s, nullptr);
  if (o.offeredOut != nullptr) *o.offeredOut = methodNames(offered);
  std::vector<std::string> tried{"none"};
  if ((o.key || o.agent) && (offered & SSH_AUTH_METHOD_PUBLICKEY) != 0) {
    tried.emplace_back("publickey");
    int r = keyLogin(s, o);
    if (r == SSH_AUTH_SUCCESS) return {};
    if (r == SSH_AUTH_ERROR) return failed(DialFailure::Other, "ssh: " + libError(s));
    offered = ssh_userauth_list(s, nullptr);
  }
  auto tryKbd = [&]() -> Result<bool> {
    if (!o.keyboardInteractive || (offered & SSH_AUTH_METHOD_INTERACTIVE) == 0) return false;
    tried.emplace_back("keyboard-interactive");
    std::string abortError;
    int r = kbdintLogin(s, o, abortError);
    if (!abortError.empty()) return fail(abortError);
    if (r == SSH_AUTH_ERROR) return fail("ssh: " + libError(s));
    return r == SSH_AUTH_SUCCESS;
  };
  auto tryPassword = [&]() -> Result<bool> {
    if (!o.password || (offered & SSH_AUTH_METHOD_PASSWORD) == 0) return false;
    tried.emplace_back("password");
    int r = ssh_userauth_password(s, nullptr, o.passwordText.c_str());
    if (r == SSH_AUTH_ERROR) return fail("ssh: " + libError(s));
    return r == SSH_AUTH_SUCCESS;
  };
  for (int i = 0; i < 2; ++i) {
    bool passwordTurn = (i == 0) == o.passwordFirst;
    auto r = passwordTurn ? tryPassword() : tryKbd();
    if (!r) return failed(DialFailure::Other, r.error());
    if (*r) return {};
    offered = ssh_userauth_list(s, nullptr);
  }
  std::string list;
  for (const auto& t : tried) list += (list.empty() ? "" : " ") + t;
  return failed(DialFailure::Authentication, "ssh: unable to authenticate, attempted methods [" +
                                                 list + "], no supported methods remain");
}

}  // namespace kestrava::ssh::detail
