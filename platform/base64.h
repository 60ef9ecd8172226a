#pragma once
// Standard Base64 (RFC 4648 alphabet, = padding).
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrava::base64 {

std::string encode(std::string_view bytes);
// Strict: the standard alphabet with the padding in place; no white space, no missing '='.
Result<std::string> decode(std::string_view text);

}  // namespace kestrava::base64
