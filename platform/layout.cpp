#include "platform/layout.h"

#include "platform/files.h"

namespace kestrava::layout {

std::string kestravaRoot() {
  return files::joinPath(localAppData(), "Kestrava");
}
std::string dataDir() {
  return files::joinPath(kestravaRoot(), "data");
}
std::string binDir() {
  return files::joinPath(kestravaRoot(), "bin");
}
std::string configDir() {
  return files::joinPath(kestravaRoot(), "config");
}
std::string logsDir() {
  return files::joinPath(kestravaRoot(), "logs");
}
std::string stateDir() {
  return files::joinPath(kestravaRoot(), "manager");
}

std::string pidFile() {
  return files::joinPath(stateDir(), "kestrava.pid");
}
std::string settingsFile() {
  return files::joinPath(stateDir(), "manager-settings.json");
}
std::string gatewayConfigFile() {
  return files::joinPath(configDir(), "gateway.json");
}
std::string knownHostsFile() {
  return files::joinPath(stateDir(), "known_hosts.json");
}
std::string sshCredsFile() {
  return files::joinPath(stateDir(), "ssh-creds.json");
}
std::string downloadPartFile() {
  return files::joinPath(binDir(), "download.zip.part");
}
std::string initialPasswordFile() {
  return files::joinPath(dataDir(), "initial-admin-password.txt");
}

std::string mihomoPathFor(const std::string& enginePath) {
  return files::joinPath(files::dirName(enginePath), "mihomo.exe");
}

}  // namespace kestrava::layout
