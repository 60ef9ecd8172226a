// ssh-creds.json: the saved server, user and protected password.
#include <cstdint>

#include "platform/base64.h"
#include "ssh/creds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto rec = kestrava::ssh::parseSSHCredStore({reinterpret_cast<const char*>(data), size});
  (void)kestrava::base64::decode(rec.encPassword);
  return 0;
}
