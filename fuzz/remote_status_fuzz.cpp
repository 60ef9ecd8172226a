// The server's answer to the status probe: whatever its shell, its tools and its locale printed.
#include <cstdint>

#include "remote/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrava::remote::RemoteStatus st;
  kestrava::remote::parseStatusOutput({reinterpret_cast<const char*>(data), size}, st);
  (void)kestrava::Json(st).dump(-1, ' ', false, kestrava::Json::error_handler_t::replace);
  return 0;
}
