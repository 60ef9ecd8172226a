#include "tests/support/server_trust.h"

#include "platform/base64.h"
#include "tests/support/temp_dir.h"

namespace kestrava::testing {

void trustOnServer(SshTestServer& srv, const std::string& caFile) {
  // The server cannot see our files (its /tmp is its own): the certificate travels in the
  // control command itself.
  srv.command("exec echo " + base64::encode(readAll(caFile)) +
              " | base64 -d >> /etc/ssl/certs/ca-certificates.crt");
}

}  // namespace kestrava::testing
