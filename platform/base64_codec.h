#pragma once
// The system's Base64 codec under platform/base64: OpenSSL on POSIX, CryptoAPI on Windows,
// like the rest of each build's cryptography. Both are lenient; base64.cpp applies our rules.
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::base64::codec {

std::string encode(std::string_view bytes);
// The decoded bytes, padding not counted; nullopt when the text holds a non-alphabet character.
std::optional<std::string> decode(std::string_view text, size_t pad);

}  // namespace kestrava::base64::codec
