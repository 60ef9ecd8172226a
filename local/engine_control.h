#pragma once
// Running the gateway engine on this machine: status, start, stop, clean, port checks, the PID
// file and the first admin password. The engine's health endpoint is the only test of
// "running"; the process itself is never watched, so an engine started by an earlier run of
// the manager is found the same way.
#include <chrono>
#include <string>
#include <vector>

#include "local/engine_probe.h"
#include "local/gateway_config.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/json_fields.h"

namespace kestrava::local {

inline constexpr std::chrono::milliseconds kStartWait{20000};
inline constexpr std::chrono::milliseconds kStopWait{8000};
inline constexpr std::chrono::milliseconds kCleanWait{6000};
inline constexpr std::chrono::milliseconds kRestartPause{700};
inline constexpr std::chrono::milliseconds kPortConnectTimeout{400};

inline constexpr const char* kEngineImage = "kestrava.exe";
inline constexpr const char* kMihomoImage = "mihomo.exe";

// The outcome of an action, turned into the page's ActionResult by the caller.
struct Outcome {
  bool ok = false;
  std::string message;
};

struct Status {
  std::string state = "stopped";
  bool running = false;
  bool mihomoOK = false;
  std::string appVersion;
  std::string mihomoVersion;
  std::string panelURL;
  std::string dataDir;
  std::string binaryPath;
  bool binaryFound = false;
  std::string message;
};
inline constexpr auto jsonFields(const Status*) {
  using R = Status;
  return json::fields(
      json::field("state", &R::state), json::field("running", &R::running),
      json::field("mihomoOK", &R::mihomoOK), json::field("appVersion", &R::appVersion),
      json::field("mihomoVersion", &R::mihomoVersion), json::field("panelURL", &R::panelURL),
      json::field("dataDir", &R::dataDir), json::field("binaryPath", &R::binaryPath),
      json::field("binaryFound", &R::binaryFound), json::field("message", &R::message));
}

struct PortStatus {
  int port = 0;
  std::string name;
  bool listening = false;
};
inline constexpr auto jsonFields(const PortStatus*) {
  using R = PortStatus;
  return json::fields(json::field("port", &R::port), json::field("name", &R::name),
                      json::field("listening", &R::listening));
}

struct PortCheck {
  std::vector<PortStatus> ports;
  int pid = 0;
};
inline constexpr auto jsonFields(const PortCheck*) {
  using R = PortCheck;
  return json::fields(json::field("ports", &R::ports), json::field("pid", &R::pid));
}

struct PasswordInfo {
  bool available = false;
  std::string username;
  std::string password;
};
inline constexpr auto jsonFields(const PasswordInfo*) {
  using R = PasswordInfo;
  return json::fields(json::field("available", &R::available),
                      json::field("username", &R::username), json::field("password", &R::password));
}

inline constexpr const char* kMsgAlreadyRunning = "Dịch vụ đã đang chạy.";

// PID file of the engine: decimal digits, no line break, 0600. Errors are ignored; a missing
// or unreadable file reads as 0.
void writePID(int pid);
int readPID();
void clearPID();

// A TCP connection attempt with a time limit; an IPv6 host goes in square brackets.
bool tcpListening(const std::string& host, int port,
                  std::chrono::milliseconds timeout = kPortConnectTimeout);

Status engineStatus(http::Client& client, const std::string& base, const std::string& binaryPath);

// Start from the point where the engine was found not answering and installed: launches it
// detached, records its PID and waits for its first answer.
Outcome launchEngine(http::Client& client, const std::string& base, const std::string& enginePath,
                     const std::vector<std::string>& args);
Outcome stopEngine(http::Client& client, const std::string& base);
Outcome cleanEngine(http::Client& client, const std::string& base);

PortCheck checkPorts(const GatewayConfig& cfg);
PasswordInfo initialPassword();

}  // namespace kestrava::local
