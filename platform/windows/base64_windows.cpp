// CryptoAPI's codec (crypt32), which the Windows build already links for DPAPI.
#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include "platform/base64_codec.h"

namespace kestrava::base64::codec {

std::string encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD n = 0;
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &n)) return {};
  std::string out(n, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &n)) {
    return {};
  }
  out.resize(n);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// CryptoAPI reports the true length, so the padding count is not needed here.
std::optional<std::string> decode(std::string_view text, size_t /*pad*/) {
  if (text.empty()) return std::string();
  DWORD n = 0;
  auto len = static_cast<DWORD>(text.size());
  if (!CryptStringToBinaryA(text.data(), len, CRYPT_STRING_BASE64, nullptr, &n, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::string out(n, '\0');
  if (!CryptStringToBinaryA(text.data(), len, CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &n, nullptr, nullptr)) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

}  // namespace kestrava::base64::codec
