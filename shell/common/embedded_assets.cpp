#include "shell/common/embedded_assets.h"

namespace kestrava::shell {

const Asset* findAsset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : embeddedAssets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace kestrava::shell
