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
// Writing it asks the server's updater for an update (see update_request.h).
inline constexpr const char* kUpdateRequestFile = "/opt/kestrava/data/update-request.json";
// What the server's updater wrote about the last update it ran.
inline constexpr const char* kUpdateResultFile = "/opt/kestrava/data/update-result.json";
inline constexpr const char* kUnitName = "kestrava";
// The server's updater: runs whenever the update request changes (its path unit watches it).
inline constexpr const char* kUpdaterUnit = "kestrava-updater.service";
inline constexpr const char* kServiceAccount = "kestrava";
inline constexpr const char* kDropInDir = "/etc/systemd/system/kestrava.service.d";

// The manager's own folder on the server, root's: installs and uninstalls run there as a job
// detached from the SSH connection (a dropped link or a closed window never stops them half
// way). Its script, log, lock and the downloaded install script are root's alone (0600/0700);
// the job's record holds no secret (operation, times, exit status) and is readable by every
// account, so the status probe reads it without sudo. Not /tmp: no other account may put a file
// where root will run it.
inline constexpr const char* kJobDir = "/var/lib/kestrava-manager";
inline constexpr const char* kJobScript = "/var/lib/kestrava-manager/job.sh";
inline constexpr const char* kJobLog = "/var/lib/kestrava-manager/job.log";
inline constexpr const char* kJobLock = "/var/lib/kestrava-manager/job.lock";
inline constexpr const char* kJobRecord = "/var/lib/kestrava-manager/job";
inline constexpr const char* kJobDownload = "/var/lib/kestrava-manager/install.sh";
// The id of the updater's run whose end a manager has shown (readable by every account).
inline constexpr const char* kUpdaterSeen = "/var/lib/kestrava-manager/update-seen";
// Where systemd is init, a job runs as the transient unit of this name plus "-" and its id.
inline constexpr const char* kJobUnitPrefix = "kestrava-manager-job";

// The engine run once with its data folder, as every one-shot flag needs.
inline constexpr const char* kEngineWithData =
    "/opt/kestrava/bin/kestrava -data /opt/kestrava/data";

}  // namespace kestrava::remote
