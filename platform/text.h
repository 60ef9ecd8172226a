#pragma once
// Text helpers that keep the product's exact rules for white space and quoting.
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::text {

// Trims Unicode white space (ASCII blanks, NEL, NBSP, the U+2000 family, ideographic space…).
std::string trimSpace(std::string_view s);

// Double-quoted form with backslash escapes: quotes and backslashes escaped, control and
// invisible characters written as \n, \xNN or \uNNNN, invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);

std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool containsAny(std::string_view s, std::string_view chars);

// ASCII letters in lower case, every other byte as it is (whatever the machine's locale), so
// positions in the result are positions in the original.
std::string lowerAscii(std::string_view s);

// Trims white space at both ends; when the rest is longer than n bytes keeps only its last n
// bytes behind "…". The cut falls at a byte position, so it may split a character.
std::string tail(std::string_view s, size_t n);

}  // namespace kestrava::text
