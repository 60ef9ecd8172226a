#pragma once
// JSON with keys kept in the order they were written, as every file and record of the product
// lists them.
#include <string>

#include <nlohmann/json.hpp>

namespace kestrava {

using Json = nlohmann::ordered_json;

// Pretty form of the product's files: two-space indent, no final line break.
std::string dumpPretty(const Json& value);

// Compact form for the page and the bridge. Text from servers may hold invalid UTF-8; it is
// replaced with U+FFFD instead of failing the whole answer.
std::string dumpCompact(const Json& value);

}  // namespace kestrava
