#pragma once
// The built page, compiled into the executable so that the window needs no files beside it.
#include <cstddef>
#include <span>
#include <string_view>

namespace kestrava::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/…"
  std::string_view mime;
  const unsigned char* data;
  size_t size;
};

std::span<const Asset> embeddedAssets();

// The asset served for a request path: "/" is the page itself; unknown paths give nullptr.
const Asset* findAsset(std::string_view path);

}  // namespace kestrava::shell
