#pragma once
// How systemctl talks to the service manager of the test server: one connection per call on a
// Unix socket; the request is one JSON line {"argv": [...]}, the answers are JSON lines
// {"fd": 1|2, "text": "..."} in the order they were produced, then {"exit": N}.
namespace sysd {

inline constexpr const char* kRuntimeDir = "/run/kestrava-systemd";
inline constexpr const char* kSocketPath = "/run/kestrava-systemd/control.sock";

}  // namespace sysd
