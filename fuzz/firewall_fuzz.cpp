// What the server's firewall tools print: the detection script's answer and the status listings
// ("ufw status", "firewall-cmd --list-ports") that say whether a port is let in. Input: the
// first byte picks the front end for the listing; the rest is read both ways.
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "remote/firewall.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kManagers[] = {"ufw", "firewalld", "iptables", "none"};
  std::string manager = kManagers[data[0] % 4];
  std::string text{reinterpret_cast<const char*>(data + 1), size - 1};
  auto found = remote::parseFirewallDetection(text);
  if (found.name != "ufw" && found.name != "firewalld" && found.name != "iptables" &&
      found.name != "nftables" && found.name != "none") {
    std::abort();  // a name from the server's text would reach the commands we build
  }
  // Chain names from the server's text go into nft commands: only plain words may.
  for (const auto& chain : found.nftChains) {
    for (char c : chain) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '_' && c != '-' &&
          c != '.') {
        std::abort();
      }
    }
  }
  for (int port : {1, 22, 443, 8443, 20000, 25000, 65535}) {
    (void)remote::firewallListingAllows(manager, text, port);
  }
  return 0;
}
