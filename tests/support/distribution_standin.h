#pragma once
// Runs the distribution service stand-in (build/bin/kestrava-distribution) over HTTPS with a
// test CA made for this run, and builds zip packages for it to serve.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/json.h"
#include "tests/support/temp_dir.h"

namespace kestrava::testing {

class DistributionStandin {
 public:
  // A stand-in of its own on 127.0.0.1 with a fresh test CA; stopped by the destructor.
  DistributionStandin();
  // One that someone else runs (the test server's, see SshTestServer::distribution()): `dir`
  // is its --dir, with the CA in dir/ca.
  DistributionStandin(std::string dir, std::string addr, int httpsPort, int httpPort);
  ~DistributionStandin();
  DistributionStandin(const DistributionStandin&) = delete;
  DistributionStandin& operator=(const DistributionStandin&) = delete;

  std::string host() const { return addr_ + ":" + std::to_string(httpsPort_); }
  std::string base() const { return "https://" + host(); }
  std::string httpBase() const { return "http://" + addr_ + ":" + std::to_string(httpPort_); }
  // The test CA's certificate, for SSL_CERT_FILE.
  std::string caFile() const { return file("ca/ca.pem"); }
  const std::string& dir() const { return dir_; }

  // The switches (see testenv/distribution/distribution.cpp); replaces the previous ones.
  void control(const Json& switches);
  // Serves this file's bytes as the package (and in the made manifest).
  void usePackage(const std::string& zipPath);
  // A file served as is at the URL path, e.g. a hand-written manifest.
  void site(const std::string& urlPath, const std::string& content);
  // While holding, a route with "hold" stops after its first 64 KiB.
  void hold(bool on);
  // Requests seen so far, as "https /path" or "http /path"; clearRequests() forgets them.
  std::vector<std::string> requests() const;
  void clearRequests();

 private:
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  std::unique_ptr<TempDir> own_;
  std::string dir_;
  std::string addr_ = "127.0.0.1";
  pid_t pid_ = -1;
  int httpsPort_ = 0;
  int httpPort_ = 0;
};

struct ZipEntry {
  std::string name;
  std::string content;
  uint64_t zeros = 0;  // when non-zero, the entry is this many zero bytes instead
};

// Writes a deflated zip archive with the entries in the given order.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Points the manager whose LOCALAPPDATA is `localAppData` at the stand-in (settings key
// distributionHost) and its local panel at `panelPort`, where nothing listens unless a test
// starts an engine there.
void pointManagerAt(const std::string& localAppData, const DistributionStandin& dist,
                    int panelPort);
// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// The engine and mihomo stand-ins as built next to the tests.
std::string engineStandinPath();
std::string mihomoStandinPath();
// A package of both stand-ins under their product names.
void writeEnginePackage(const std::string& path);

}  // namespace kestrava::testing
