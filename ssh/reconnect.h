#pragma once
// Keeping the session up when the network is not: a connection that drops by itself (a laptop
// that slept, a Wi-Fi change, a server reboot) leaves the session "not connected" at once, every
// pending command fails, and the session dials the same server again with the password it holds
// until it succeeds or the user connects elsewhere or disconnects. The host key is checked as on
// every connect; a changed key or a refused password ends the attempts. An open panel tunnel
// keeps its local port and relays through the new connection.
//
// The page learns of each change through the session's onLinkState: "reconnecting", then
// "connected" or "lost".
#include <chrono>
#include <memory>

#include "ssh/client.h"
#include "ssh/session.h"

namespace kestrava::ssh {

inline constexpr const char* kLinkReconnecting = "reconnecting";
inline constexpr const char* kLinkConnected = "connected";
inline constexpr const char* kLinkLost = "lost";

// Watches the client that the session has just installed.
void watchConnection(sshSession& s, const std::shared_ptr<Client>& client);

// Waits before the attempt with this number (0 first): quick at first, then every second, so
// that a network that comes back is used within seconds however long it was away.
std::chrono::milliseconds reconnectDelay(int attempt);

}  // namespace kestrava::ssh
