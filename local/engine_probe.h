#pragma once
// Requests to the engine's HTTPS panel: health and version, and the waits built on them.
#include <chrono>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/json_fields.h"

namespace kestrava::local {

// The engine's answer on its version endpoint; only `version` and `mihomo` are used.
struct VersionResp {
  std::string version;
  std::string commit;
  std::string mihomo;
  std::string os;
  std::string arch;
};
inline constexpr auto jsonFields(const VersionResp*) {
  using R = VersionResp;
  return json::fields(json::field("version", &R::version), json::field("commit", &R::commit),
                      json::field("mihomo", &R::mihomo), json::field("os", &R::os),
                      json::field("arch", &R::arch));
}

struct HealthAnswer {
  long status = 0;
  bool answered = false;  // any HTTP answer: the engine is up
};

inline constexpr std::chrono::milliseconds kPollInterval{500};

// GET base + "/api/health". Only the status matters; at most 4 KiB of the body is read.
HealthAnswer probeHealth(http::Client& client, const std::string& base);

// GET base + "/api/version": none on a transport error, a status other than 200 or a body that
// is not a JSON object with text fields.
std::optional<VersionResp> probeVersion(http::Client& client, const std::string& base);

// Polls health until the engine answers (true) or `within` has passed (false).
bool waitHealthy(http::Client& client, const std::string& base, std::chrono::milliseconds within);
// Polls health until the engine no longer answers (true) or `within` has passed (false).
bool waitStopped(http::Client& client, const std::string& base, std::chrono::milliseconds within);

}  // namespace kestrava::local
