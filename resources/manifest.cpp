#include "resources/manifest.h"

#include <sstream>

#include "platform/json_fields.h"

namespace kestrava::resources {
namespace {

Result<Json> firstValue(std::string_view body) {
  // Stream extraction parses one value and leaves the rest of the input alone.
  std::istringstream in{std::string(body)};
  Json j;
  try {
    in >> j;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return j;
}

template <class T>
Result<T> fetchView(http::Client& client, const std::string& host,
                    Result<T> (*decode)(std::string_view)) {
  auto resp = client.get(serviceURL(host, kManifestPath), kManifestLimit);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("HTTP " + std::to_string(resp->status));
  return decode(resp->body);
}

}  // namespace

Result<> take(const Json& j, std::map<std::string, ManifestArtifact>& out) {
  if (!j.is_object()) return fail("cannot decode " + std::string(j.type_name()) + " into map");
  Result<> first;
  for (const auto& [key, value] : j.items()) {
    ManifestArtifact a;
    if (auto r = json::take(value, a); !r && first)
      first = fail("artifact " + key + ": " + r.error());
    out[key] = a;
  }
  return first;
}

Result<ManifestResp> decodeManifest(std::string_view body) {
  auto j = firstValue(body);
  if (!j) return fail(j.error());
  ManifestResp m;
  auto r = json::take(*j, m);
  if (!r) return fail(r.error());
  return m;
}

Result<FullManifest> decodeFullManifest(std::string_view body) {
  auto j = firstValue(body);
  if (!j) return fail(j.error());
  FullManifest m;
  auto r = json::take(*j, m);
  if (!r) return fail(r.error());
  return m;
}

Result<ManifestResp> fetchManifest(http::Client& client, const std::string& host) {
  return fetchView<ManifestResp>(client, host, decodeManifest);
}

Result<FullManifest> fetchFullManifest(http::Client& client, const std::string& host) {
  return fetchView<FullManifest>(client, host, decodeFullManifest);
}

}  // namespace kestrava::resources
