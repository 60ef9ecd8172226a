#pragma once
// Finds the WebView2 runtime the way the SDK's loader does, without shipping the loader DLL:
// a fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the newest installed
// runtime registered by the updater (per-user first, then per-machine; stable channel first, or
// preview channels first when WEBVIEW2_RELEASE_CHANNEL_PREFERENCE is 1).
#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "platform/result.h"
#include "shell/webview2/webview2_abi.h"

namespace kestrava::webview2 {

struct RuntimeLocation {
  std::wstring clientDll;  // …\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;    // "120.0.2210.91"; may be empty for a fixed folder
  bool fixedFolder = false;
};

std::optional<RuntimeLocation> locateRuntime();

// "120.0.2210.91" (or a path ending in it) as four numbers; none when it is not a version.
std::optional<std::array<unsigned, 4>> parseVersion(std::wstring_view text);

// Starts creating an environment; `handler` (ICoreWebView2CreateCoreWebView2EnvironmentCompleted-
// Handler) is called on this thread's message loop.
Result<> createEnvironment(const RuntimeLocation& runtime, const std::wstring& userDataFolder,
                           IUnknown* options, IUnknown* handler);

}  // namespace kestrava::webview2
