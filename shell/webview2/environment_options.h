#pragma once
// The options object handed to the runtime when the environment is created. The runtime reads
// the target version from it, so it must name one the runtime accepts: the runtime's own.
#include <string>

#include "shell/webview2/webview2_abi.h"

namespace kestrava::webview2 {

// A new ICoreWebView2EnvironmentOptions with one reference owned by the caller.
IUnknown* makeEnvironmentOptions(const std::wstring& runtimeVersion);

}  // namespace kestrava::webview2
