#include "shell/webview2/runtime_locator.h"

#include <string_view>

#include "platform/layout.h"
#include "platform/windows/win_text.h"

namespace kestrava::webview2 {
namespace {

// The updater's client ids of the runtime's channels: stable, beta, dev, canary.
constexpr const wchar_t* kChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"};
// The oldest runtime the 1.0 interfaces work with.
constexpr std::array<unsigned, 4> kMinimumVersion{86, 0, 616, 0};

std::wstring clientDllIn(const std::wstring& folder) {
  std::wstring dir = folder;
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return dir + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::wstring> registryString(HKEY root, const std::wstring& key,
                                           const wchar_t* value) {
  DWORD bytes = 0;
  DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  if (RegGetValueW(root, key.c_str(), value, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(root, key.c_str(), value, flags, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::wstring lastComponent(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::optional<RuntimeLocation> installedRuntime(bool previewFirst) {
  for (int i = 0; i < 4; ++i) {
    const wchar_t* channel = kChannels[previewFirst ? 3 - i : i];
    std::wstring key = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      auto folder = registryString(root, key, L"EBWebView");
      if (!folder) continue;
      std::wstring version = lastComponent(*folder);
      auto parsed = parseVersion(version);
      if (!parsed || *parsed < kMinimumVersion) continue;
      std::wstring dll = clientDllIn(*folder);
      if (isFile(dll)) return RuntimeLocation{dll, version, false};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::array<unsigned, 4>> parseVersion(std::wstring_view text) {
  std::array<unsigned, 4> out{};
  size_t at = 0;
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != L'.') return std::nullopt;
      ++at;
    }
    size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 9) {
      value = value * 10 + static_cast<unsigned>(text[at] - L'0');
      ++at;
    }
    if (at == start) return std::nullopt;
    out[part] = value;
  }
  return out;
}

std::optional<RuntimeLocation> locateRuntime() {
  if (auto folder = layout::env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); !folder.empty()) {
    std::wstring dir = win::wide(folder);
    if (dir.size() < 2 || dir[1] != L':') {
      // A relative fixed-version folder lies beside the executable.
      dir = win::wide(layout::installDir()) + L"\\" + dir;
    }
    std::wstring dll = clientDllIn(dir);
    if (!isFile(dll)) return std::nullopt;
    return RuntimeLocation{dll, {}, true};
  }
  return installedRuntime(layout::env("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") == "1");
}

Result<> createEnvironment(const RuntimeLocation& runtime, const std::wstring& userDataFolder,
                           IUnknown* options, IUnknown* handler) {
  HMODULE dll = LoadLibraryExW(runtime.clientDll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr) return fail("WebView2: " + win::systemMessage(GetLastError()));
  auto create = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return fail("WebView2: the runtime has no environment entry point");
  HRESULT hr = create(true, runtime.fixedFolder ? 1 : 0, userDataFolder.c_str(), options, handler);
  if (FAILED(hr)) return fail("WebView2: " + win::systemMessage(static_cast<DWORD>(hr)));
  return {};
}

}  // namespace kestrava::webview2
