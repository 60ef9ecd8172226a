#include "tests/support/distribution_standin.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace kestrava::testing {
namespace {

// Reads one line from the child's standard output, waiting at most `ms`.
std::string readLine(int fd, int ms) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) throw std::runtime_error("distribution stand-in did not start");
    if (::read(fd, &c, 1) != 1) throw std::runtime_error("distribution stand-in exited");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

DistributionStandin::DistributionStandin(std::string dir, std::string addr, int httpsPort,
                                         int httpPort)
    : dir_(std::move(dir)), addr_(std::move(addr)), httpsPort_(httpsPort), httpPort_(httpPort) {}

DistributionStandin::DistributionStandin() : own_(std::make_unique<TempDir>()), dir_(own_->path()) {
  std::string script = std::string(KESTRAVA_SOURCE_DIR) + "/testenv/distribution/make-test-ca.sh";
  if (std::system((script + " " + file("ca")).c_str()) != 0) {
    throw std::runtime_error("cannot make the test CA");
  }
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::string exe = std::string(KESTRAVA_BIN_DIR) + "/kestrava-distribution";
  std::string cert = file("ca/server.pem");
  std::string key = file("ca/server.key");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::string d = dir_;
    std::string host = addr_;
    char* argv[] = {exe.data(),  const_cast<char*>("--dir"),
                    d.data(),    const_cast<char*>("--cert"),
                    cert.data(), const_cast<char*>("--key"),
                    key.data(),  const_cast<char*>("--host"),
                    host.data(), nullptr};
    ::execv(exe.c_str(), argv);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  try {
    line = readLine(out[0], 10000);
  } catch (...) {
    ::close(out[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  ::close(out[0]);
  std::istringstream words(line);
  std::string https, http;
  words >> https >> httpsPort_ >> http >> httpPort_;
}

DistributionStandin::~DistributionStandin() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void DistributionStandin::control(const Json& switches) {
  writeAll(file("control.json.tmp"), switches.dump());
  std::filesystem::rename(file("control.json.tmp"), file("control.json"));
}

void DistributionStandin::usePackage(const std::string& zipPath) {
  std::filesystem::copy_file(zipPath, file("package.zip"),
                             std::filesystem::copy_options::overwrite_existing);
}

void DistributionStandin::site(const std::string& urlPath, const std::string& content) {
  writeAll(dir_ + "/site" + urlPath, content);
}

void DistributionStandin::hold(bool on) {
  if (on) {
    writeAll(file("hold"), "");
  } else {
    std::error_code ec;
    std::filesystem::remove(file("hold"), ec);
  }
}

std::vector<std::string> DistributionStandin::requests() const {
  std::vector<std::string> out;
  std::istringstream in(readAll(file("requests.log")));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void DistributionStandin::clearRequests() {
  std::filesystem::remove(file("requests.log"));
}

namespace {

struct Zeros {
  uint64_t size = 0;
  uint64_t pos = 0;
};

// A libzip source that yields `size` zero bytes without holding them in memory.
zip_int64_t zerosSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      z->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      zip_uint64_t n = std::min<zip_uint64_t>(len, z->size - z->pos);
      std::memset(data, 0, n);
      z->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      std::memset(data, 0, 2 * sizeof(int));
      return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
      delete z;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& e : entries) {
    zip_source_t* src = e.zeros > 0 ? zip_source_function(za, zerosSource, new Zeros{e.zeros, 0})
                                    : zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = src ? zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (src) zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("cannot add " + e.name);
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("cannot write " + path);
  }
}

void pointManagerAt(const std::string& localAppData, const DistributionStandin& dist,
                    int panelPort) {
  writeAll(localAppData + "/Kestrava/manager/manager-settings.json",
           Json{{"binaryPath", ""}, {"distributionHost", dist.host()}}.dump(2));
  writeAll(
      localAppData + "/Kestrava/config/gateway.json",
      Json{{"panelHost", "127.0.0.1"}, {"panelPort", panelPort}, {"proxyHost", "127.0.0.1"}}.dump(
          2));
}

int freeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

std::string engineStandinPath() {
  return std::string(KESTRAVA_BIN_DIR) + "/kestrava.exe";
}
std::string mihomoStandinPath() {
  return std::string(KESTRAVA_BIN_DIR) + "/mihomo.exe";
}

void writeEnginePackage(const std::string& path) {
  writeZip(path, {{"kestrava.exe", readAll(engineStandinPath())},
                  {"mihomo.exe", readAll(mihomoStandinPath())}});
}

}  // namespace kestrava::testing
