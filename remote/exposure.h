#pragma once
// Publishing the server's panel and proxy to the Internet and taking them back. Exposure is not
// a stored flag but a state of the server's configuration: a public panel listens on 0.0.0.0, a
// public proxy too, and while anything is public the advertised host is the server's public
// IPv4 address. Each change reads the configuration, changes it, writes it back and then opens
// the matching ports in the host firewall; no operation here closes a port.
#include <functional>
#include <string>

#include "local/gateway_config.h"
#include "platform/json_fields.h"
#include "ssh/records.h"
#include "ssh/session.h"

namespace kestrava::remote {

struct PublishRequest {
  std::string mode;       // "public" or "restricted", exactly
  std::string allowCIDR;  // comma-separated IPs and CIDR ranges, for "restricted"
};
inline constexpr auto jsonFields(const PublishRequest*) {
  using R = PublishRequest;
  return json::fields(json::field("mode", &R::mode), json::field("allowCIDR", &R::allowCIDR));
}

struct PublicPanelResult {
  bool ok = false;
  std::string message;
  bool enabled = false;  // panel or proxy public
  std::string publicIP;
  int panelPort = 0;
  std::string url;  // the public panel when the panel is public
};
inline constexpr auto jsonFields(const PublicPanelResult*) {
  using R = PublicPanelResult;
  return json::fields(json::field("ok", &R::ok), json::field("message", &R::message),
                      json::field("enabled", &R::enabled), json::field("publicIP", &R::publicIP),
                      json::field("panelPort", &R::panelPort), json::field("url", &R::url));
}

// The loopback proxy host configured before the proxy went public, kept in the session until
// the proxy is made private again (or the session connects or disconnects).
void snapshotPrePublicProxyHost(ssh::sshSession& s, const std::string& host);
// The remembered host, cleared; empty when none.
std::string takePrePublicProxyHost(ssh::sshSession& s);

// What an exposure change writes, given the configuration read and the proxy host to restore
// (empty: 127.0.0.1). The other keys stay as read.
local::GatewayConfig exposedConfig(local::GatewayConfig cfg, bool panelPublic, bool proxyPublic,
                                   const std::string& publicIP,
                                   const std::string& restoredProxyHost);

// "https://host:port", an IPv6 host in brackets.
std::string publicPanelURL(const std::string& host, int port);

using OpenURL = std::function<void(const std::string& url)>;

ssh::SSHResult remoteOpenPanelPublic(ssh::sshSession& s, const std::string& distributionHost,
                                     const OpenURL& openURL);
ssh::SSHResult remotePublishPanel(ssh::sshSession& s, const PublishRequest& req,
                                  const std::string& distributionHost);
ssh::SSHResult remoteUnpublishPanel(ssh::sshSession& s);
PublicPanelResult remoteSetExposure(ssh::sshSession& s, bool panelPublic, bool proxyPublic,
                                    const std::string& distributionHost);

}  // namespace kestrava::remote
