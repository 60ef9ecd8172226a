#pragma once
// This PC's public IPv4 address, as the distribution service's IP echo sees it.
#include <chrono>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/json_fields.h"
#include "platform/result.h"

namespace kestrava::local {

// The answer of a public-IP lookup: the address, or the reason there is none.
struct PublicIPResult {
  std::string ip;
  std::string error;
};
inline constexpr auto jsonFields(const PublicIPResult*) {
  using R = PublicIPResult;
  return json::fields(json::field("ip", &R::ip), json::field("error", &R::error));
}

// A client that dials IPv4 only, so that a PC with both families learns the IPv4 address a
// server will see. Proxy from the environment and certificate checks as usual.
std::unique_ptr<http::Client> newIPv4PublicIPClient(std::chrono::milliseconds timeout);

// GET https://<host>/ip: the trimmed IPv4 text (dotted, or IPv4-mapped IPv6) from the first 128
// bytes of the body, or the client's error, "HTTP <status>", or why the text is not IPv4.
Result<std::string> fetchPublicIP(http::Client& client, const std::string& host);

// The bound method's record for a lookup result.
PublicIPResult publicIPResult(const Result<std::string>& lookup);

}  // namespace kestrava::local
