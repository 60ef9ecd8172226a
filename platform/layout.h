#pragma once
// Where the manager keeps everything on this machine. Every path is computed afresh from the
// environment on each use; nothing is cached.
#include <string>

namespace kestrava::layout {

std::string installDir();    // folder of the running executable, "." when unknown
std::string localAppData();  // per-user root folder
std::string kestravaRoot();  // localAppData/Kestrava
std::string dataDir();
std::string binDir();
std::string configDir();
std::string logsDir();
std::string stateDir();

std::string pidFile();
std::string settingsFile();
std::string gatewayConfigFile();
std::string knownHostsFile();
std::string sshCredsFile();
std::string downloadPartFile();
std::string initialPasswordFile();

// mihomo.exe beside the given engine executable.
std::string mihomoPathFor(const std::string& enginePath);

// Reads an environment variable; unset and empty are the same.
std::string env(const char* name);

}  // namespace kestrava::layout
