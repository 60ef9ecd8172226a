#pragma once
// Makes the test server's own HTTPS clients (curl, wget) trust a test CA, as a server trusts
// the public CAs of the real distribution service.
#include <string>

#include "tests/support/ssh_test_server.h"

namespace kestrava::testing {

void trustOnServer(SshTestServer& srv, const std::string& caFile);

}  // namespace kestrava::testing
