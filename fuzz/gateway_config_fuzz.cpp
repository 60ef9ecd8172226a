// gateway.json: read at every start, and checked again when the page saves a configuration.
#include <cstdint>
#include <cstdlib>

#include "local/gateway_config.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  local::GatewayConfig loaded = local::parseGatewayConfig(text);
  (void)local::gatewayArgs(loaded, "/e/kestrava.exe", "/d");
  (void)local::panelProbeBase(loaded);
  // What the page sends goes through the same decoding, then the checks before a save.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return 0;
  auto decoded = local::decodeGatewayConfig(doc);
  if (!decoded) return 0;
  auto normal = local::normalizeGatewayConfig(*decoded);
  if (!normal) return 0;
  // An accepted configuration saves and loads back unchanged, and passes the checks again.
  Json saved = *normal;
  local::GatewayConfig again = local::parseGatewayConfig(dumpPretty(saved));
  if (dumpCompact(Json(again)) != dumpCompact(saved)) std::abort();
  if (!local::normalizeGatewayConfig(again)) std::abort();
  return 0;
}
