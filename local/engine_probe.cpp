#include "local/engine_probe.h"

#include <thread>

#include "platform/json.h"
#include "platform/json_fields.h"

namespace kestrava::local {
namespace {

constexpr size_t kHealthBodyLimit = 4096;
constexpr size_t kVersionBodyLimit = 65536;

bool waitFor(http::Client& client, const std::string& base, std::chrono::milliseconds within,
             bool wantAnswer) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probeHealth(client, base).answered == wantAnswer) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

}  // namespace

HealthAnswer probeHealth(http::Client& client, const std::string& base) {
  auto resp = client.get(base + "/api/health", kHealthBodyLimit);
  if (!resp) return {};
  return {resp->status, true};
}

std::optional<VersionResp> probeVersion(http::Client& client, const std::string& base) {
  auto resp = client.get(base + "/api/version", kVersionBodyLimit);
  if (!resp || resp->status != 200) return std::nullopt;
  Json body = Json::parse(resp->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  VersionResp v;
  auto decoded = json::take(body, v);
  if (!decoded) return std::nullopt;
  return v;
}

bool waitHealthy(http::Client& client, const std::string& base, std::chrono::milliseconds within) {
  return waitFor(client, base, within, true);
}

bool waitStopped(http::Client& client, const std::string& base, std::chrono::milliseconds within) {
  return waitFor(client, base, within, false);
}

}  // namespace kestrava::local
