// Engine stand-in for Windows (kestrava.exe built with mingw-w64, run under Wine): the same
// command line, files and one-shot flags as the Linux stand-in, the HTTPS panel's /api/health and
// /api/version served with mbed TLS over a self-signed certificate made at first start, and
// mihomo.exe started as its child.
//
// Fault switches (files in the data folder): unhealthy, no-version, old-engine, mihomo-ports,
// version. See engine.cpp.
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "engine_common.h"
#include "engine_windows_tls.h"

namespace standin {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeText(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  return MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string randomPassword() {
  static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string pw;
  for (int i = 0; i < 16; ++i)
    pw += alphabet[static_cast<unsigned>(std::rand()) % (sizeof alphabet - 1)];
  return pw;
}

}  // namespace standin

namespace {

HANDLE mihomo = nullptr;

std::string exeDir() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string p(buf, n);
  return p.substr(0, p.find_last_of("\\/"));
}

std::string reportedVersion(const std::string& dataDir) {
  for (const auto& f : {dataDir + "\\version", exeDir() + "\\kestrava.version"}) {
    std::string v = standin::trim(standin::readText(f));
    if (!v.empty()) return v.substr(0, v.find('\n'));
  }
  return "1.4.2";
}

void startMihomo(const std::string& path, const std::string& dataDir) {
  if (path.empty() || !standin::exists(path)) return;
  std::string workDir = dataDir + "\\mihomo";
  CreateDirectoryA(workDir.c_str(), nullptr);
  std::string line = "\"" + path + "\" -d \"" + workDir + "\"";
  if (standin::exists(dataDir + "\\mihomo-ports")) line += " -listen";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    mihomo = pi.hProcess;
  }
}

bool mihomoAlive() {
  return mihomo != nullptr && WaitForSingleObject(mihomo, 0) == WAIT_TIMEOUT;
}

std::string response(int status, const std::string& type, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Service Unavailable";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

std::string answer(const std::string& path, const std::string& dataDir) {
  if (path == "/api/health") {
    bool healthy = mihomoAlive() && !standin::exists(dataDir + "\\unhealthy");
    return healthy ? response(200, "application/json", R"({"status":"ok","mihomo":"ok"})")
                   : response(503, "application/json", R"({"status":"degraded","mihomo":"down"})");
  }
  if (path == "/api/version") {
    if (standin::exists(dataDir + "\\no-version")) {
      return response(404, "text/plain", "404 page not found\n");
    }
    return response(
        200, "application/json",
        R"({"version":")" + reportedVersion(dataDir) +
            R"(","commit":"0000000","mihomo":"v1.19.0-standin","os":"windows","arch":"amd64"})");
  }
  return response(200, "text/html", "<!doctype html><title>Kestrava</title><p>Kestrava panel</p>");
}

int runEngine(const standin::Flags& flags, const std::string& dataDir) {
  auto flag = [&](const char* name) {
    auto it = flags.find(name);
    return it == flags.end() ? std::string() : it->second;
  };
  std::string host;
  int port = 0;
  if (!standin::splitHostPort(flag("panel").empty() ? "127.0.0.1:8443" : flag("panel"), host,
                              port)) {
    std::cerr << "invalid -panel " << flag("panel") << "\n";
    return 2;
  }
  CreateDirectoryA(dataDir.c_str(), nullptr);
  std::string pwFile = dataDir + "\\initial-admin-password.txt";
  if (!standin::exists(pwFile)) standin::writeText(pwFile, standin::randomPassword());
  startMihomo(flag("mihomo"), dataDir);

  standin::TlsServer server;
  std::string err;
  if (!server.start(dataDir + "\\panel-selfsigned.crt", dataDir + "\\panel-selfsigned.key", host,
                    port, err)) {
    std::cerr << "panel: " << err << "\n";
    return 1;
  }
  server.serve([&](const std::string& path) { return answer(path, dataDir); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::srand(static_cast<unsigned>(GetTickCount64() ^ GetCurrentProcessId()));
  std::string dataDir = standin::findDataDir(argc, argv);
  bool oldEngine = standin::exists(dataDir + "\\old-engine");
  standin::Flags flags;
  int status = 0;
  if (!standin::parseFlags(argc, argv, oldEngine, flags, status)) return status;
  if (int rc = standin::runOneShot(flags, dataDir); rc >= 0) return rc;
  return runEngine(flags, dataDir);
}
