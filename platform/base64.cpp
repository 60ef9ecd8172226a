// Standard Base64 with strict decoding. The codec itself is the system's (base64_codec.h); the
// rules it forgives (white space, padding in the middle, a ragged length) are checked here.
#include "platform/base64.h"

#include "platform/base64_codec.h"

namespace kestrava::base64 {

std::string encode(std::string_view bytes) {
  return codec::encode(bytes);
}

Result<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("illegal base64 data: length is not a multiple of 4");
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  bool blank = text.find_first_of(" \t\r\n\f\v") != std::string_view::npos;
  bool padInside = text.find('=') < text.size() - pad;
  if (blank || padInside) return fail("illegal base64 data");
  auto out = codec::decode(text, pad);
  if (!out) return fail("illegal base64 data");
  return *out;
}

}  // namespace kestrava::base64
