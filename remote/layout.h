#pragma once
// Where the gateway lives on the server. These are fixed texts inside the remote commands, laid
// down by the install script; nothing here is a setting.
namespace kestrava::remote {

inline constexpr const char* kBinDir = "/opt/kestrava/bin";
inline constexpr const char* kEnginePath = "/opt/kestrava/bin/kestrava";
inline constexpr const char* kInstalledVersionFile = "/opt/kestrava/bin/installed-version";
inline constexpr const char* kDataDir = "/opt/kestrava/data";
inline constexpr const char* kUnitName = "kestrava";
inline constexpr const char* kServiceAccount = "kestrava";
inline constexpr const char* kDropInDir = "/etc/systemd/system/kestrava.service.d";

// The engine run once with its data folder, as every one-shot flag needs.
inline constexpr const char* kEngineWithData =
    "/opt/kestrava/bin/kestrava -data /opt/kestrava/data";

}  // namespace kestrava::remote
