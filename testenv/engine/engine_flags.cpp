// The engine's command line: Go-style flags shared by the Linux and Windows stand-ins.
#include <cstdlib>
#include <iostream>
#include <set>

#include "engine_common.h"

namespace standin {
namespace {

const std::set<std::string> kValueFlags = {
    "data",     "panel",   "proxy-host",    "mihomo",           "connect-host", "panel-allow-cidr",
    "tls-cert", "tls-key", "whitelist-add", "whitelist-remove", "note"};
const std::set<std::string> kBoolFlags = {"native-inbound", "reset-password", "whitelist-list"};
const std::set<std::string> kNewFlags = {"reset-password", "whitelist-list", "whitelist-add",
                                         "whitelist-remove", "note"};

int usage(const std::string& bad) {
  std::cerr << "flag provided but not defined: -" << bad << "\nUsage of kestrava:\n"
            << "  -data string\n  -panel string\n  -proxy-host string\n  -mihomo string\n";
  return 2;
}

}  // namespace

// The value of -data, found before full parsing because the switches live there.
std::string findDataDir(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-data" || a == "--data") return i + 1 < argc ? argv[i + 1] : "";
    if (a.rfind("-data=", 0) == 0) return a.substr(6);
    if (a.rfind("--data=", 0) == 0) return a.substr(7);
  }
  return "data";
}

// Go-style flags: -name value, -name=value, --name; parsing stops at the first unknown name.
bool parseFlags(int argc, char** argv, bool oldEngine, Flags& out, int& status) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') break;
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    bool known = kValueFlags.count(name) || kBoolFlags.count(name);
    if (!known || (oldEngine && kNewFlags.count(name))) {
      status = usage(name);
      return false;
    }
    if (kValueFlags.count(name) && !hasValue) {
      if (i + 1 >= argc) {
        std::cerr << "flag needs an argument: -" << name << "\n";
        status = 2;
        return false;
      }
      value = argv[++i];
    }
    out[name] = kBoolFlags.count(name) && !hasValue ? "true" : value;
  }
  return true;
}

bool splitHostPort(const std::string& hp, std::string& host, int& port) {
  auto colon = hp.rfind(':');
  if (colon == std::string::npos) return false;
  host = hp.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "0.0.0.0";
  port = std::atoi(hp.c_str() + colon + 1);
  return port > 0 && port < 65536;
}

}  // namespace standin
