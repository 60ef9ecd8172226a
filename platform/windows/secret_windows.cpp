// DPAPI for the current Windows user, without the machine-wide flag: only the same user on the
// same machine can unprotect. crypt32 is looked up at first use.
#include <windows.h>

#include <wincrypt.h>

#include <mutex>

#include "platform/secret.h"
#include "platform/windows/win_text.h"

namespace kestrava::secret {

namespace {

using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                                DWORD, DATA_BLOB*);
using UnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID,
                                  CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);

struct Crypt32 {
  ProtectFn protect = nullptr;
  UnprotectFn unprotect = nullptr;
};

const Crypt32& crypt32() {
  static Crypt32 fns;
  static std::once_flag once;
  std::call_once(once, [] {
    if (HMODULE dll = LoadLibraryW(L"crypt32.dll")) {
      fns.protect = reinterpret_cast<ProtectFn>(
          reinterpret_cast<void*>(GetProcAddress(dll, "CryptProtectData")));
      fns.unprotect = reinterpret_cast<UnprotectFn>(
          reinterpret_cast<void*>(GetProcAddress(dll, "CryptUnprotectData")));
    }
  });
  return fns;
}

DATA_BLOB inputBlob(const std::string& bytes) {
  DATA_BLOB in{};
  in.cbData = static_cast<DWORD>(bytes.size());
  in.pbData = bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return in;
}

std::string takeOutput(DATA_BLOB& out) {
  std::string copy;
  if (out.cbData > 0 && out.pbData != nullptr) {
    copy.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  }
  if (out.pbData != nullptr) LocalFree(out.pbData);
  return copy;
}

}  // namespace

std::string keyFile() {
  return {};
}

Result<std::string> protectSecret(const std::string& plain) {
  const auto& fns = crypt32();
  if (fns.protect == nullptr) return fail("CryptProtectData: crypt32.dll is not available");
  DATA_BLOB in = inputBlob(plain);
  DATA_BLOB out{};
  if (!fns.protect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail("CryptProtectData: " + win::systemMessage(GetLastError()));
  }
  return takeOutput(out);
}

Result<std::string> unprotectSecret(const std::string& blob) {
  const auto& fns = crypt32();
  if (fns.unprotect == nullptr) return fail("CryptUnprotectData: crypt32.dll is not available");
  DATA_BLOB in = inputBlob(blob);
  DATA_BLOB out{};
  if (!fns.unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail("CryptUnprotectData: " + win::systemMessage(GetLastError()));
  }
  return takeOutput(out);
}

}  // namespace kestrava::secret
