#pragma once
// Where the gateway lives on the server. These are fixed texts inside the remote commands, laid
// down by the install script; nothing here is a setting.
namespace kestrava::remote {

inline constexpr const char* kRootDir = "/opt/kestrava";
inline constexpr const char* kBinDir = "/opt/kestrava/bin";
inline constexpr const char* kEnginePath = "/opt/kestrava/bin/kestrava";
inline constexpr const char* kInstalledVersionFile = "/opt/kestrava/bin/installed-version";
inline constexpr const char* kMihomoPath = "/opt/kestrava/bin/mihomo";
inline constexpr const char* kDataDir = "/opt/kestrava/data";
// Written by the engine at its first start; read back for the user.
inline constexpr const char* kInitialPasswordFile = "/opt/kestrava/data/initial-admin-password.txt";
// This manager's copy of the gateway configuration it last applied (see server_config.h).
inline constexpr const char* kConfigCopyPath = "/opt/kestrava/data/manager-gateway.json";
// What the server's updater wrote about the last update it ran.
inline constexpr const char* kUpdateResultFile = "/opt/kestrava/data/update-result.json";
inline constexpr const char* kUnitName = "kestrava";
inline constexpr const char* kServiceAccount = "kestrava";
inline constexpr const char* kDropInDir = "/etc/systemd/system/kestrava.service.d";

// The engine run once with its data folder, as every one-shot flag needs.
inline constexpr const char* kEngineWithData =
    "/opt/kestrava/bin/kestrava -data /opt/kestrava/data";

}  // namespace kestrava::remote
