// Base64 through OpenSSL's codec, like the rest of our cryptography. EVP_DecodeBlock counts the
// padding as zero bytes and forgives white space at either end, so the strict rules and the
// true length are kept here.
#include "platform/base64.h"

#include <openssl/evp.h>

namespace kestrava::base64 {

std::string encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("illegal base64 data: length is not a multiple of 4");
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  bool blank = text.find_first_of(" \t\r\n\f\v") != std::string_view::npos;
  bool padInside = text.find('=') < text.size() - pad;
  if (n < 0 || blank || padInside) return fail("illegal base64 data");
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace kestrava::base64
