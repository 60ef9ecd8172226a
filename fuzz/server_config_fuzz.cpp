// The gateway configuration's JSON copy on the server, read back by the manager; an accepted
// record becomes the engine's command line in a systemd drop-in.
#include <cstdint>
#include <cstdlib>

#include "remote/server_config.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string copy{reinterpret_cast<const char*>(data), size};
  local::GatewayConfig cfg = remote::configFromCopy(copy);
  (void)remote::lastLine(copy);
  auto normal = remote::normalizeRemoteGatewayConfig(cfg);
  if (!normal) return 0;
  // Validated values never break out of the drop-in's one ExecStart line.
  std::string unit = remote::remoteOverrideUnit(*normal);
  size_t lines = 0;
  for (char c : unit) lines += c == '\n' ? 1 : 0;
  static const size_t kLines = [] {
    std::string u = remote::remoteOverrideUnit(remote::remoteDefaultGatewayConfig());
    size_t n = 0;
    for (char c : u) n += c == '\n' ? 1 : 0;
    return n;
  }();
  if (lines != kLines) std::abort();
  return 0;
}
