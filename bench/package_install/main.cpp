// Benchmark: the manager's engine-package install (streamed download hashed in the same pass,
// fsync, digest check, unpacking) against `curl -o` + `sha256sum` + `unzip` of the same
// package from the same distribution stand-in, in one run. Prints wall times, their ratio and
// peak RSS for a 20 MB and a 200 MB package.
//
//   bench_package_install                       the comparison
//   bench_package_install --ours URL DIR SHA SIZE   one install the manager's way (child)
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/support/peer_run.h"
#include "resources/download.h"
#include "resources/extract.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrava::bench::median;

namespace {

int runOurs(char** argv) {
  std::string url = argv[2], dir = argv[3], sha = argv[4];
  int64_t size = std::stoll(argv[5]);
  std::string part = dir + "/download.zip.part";
  int64_t reports = 0;
  auto t0 = Clock::now();
  auto digest =
      kestrava::resources::downloadTo(url, part, size, [&](int64_t, int64_t) { ++reports; });
  if (!digest) {
    std::cerr << "download: " << digest.error() << "\n";
    return 1;
  }
  if (*digest != sha) {
    std::cerr << "digest mismatch\n";
    return 1;
  }
  auto t1 = Clock::now();
  auto r = kestrava::resources::extractEngine(part, dir, "kestrava.exe", "mihomo.exe");
  fs::remove(part);
  if (std::getenv("KESTRAVA_BENCH_PHASES") != nullptr) {
    std::cerr << "download+hash+fsync " << std::chrono::duration<double>(t1 - t0).count()
              << " s, unpack " << std::chrono::duration<double>(Clock::now() - t1).count() << " s, "
              << reports << " progress reports\n";
  }
  if (!r) {
    std::cerr << "extract: " << r.error() << "\n";
    return 1;
  }
  return 0;
}

// Bytes with about six bits of entropy each: deflate shrinks them by roughly a quarter, like
// the mix of code and data in real executables, without being trivial to inflate.
void writeFilling(const std::string& path, int64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  uint64_t x = seed;
  for (int64_t left = size; left > 0;) {
    for (auto& c : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(0x40 | (x & 0x3f));
    }
    auto n =
        static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    out.write(buf.data(), n);
    left -= n;
  }
}

void makePackage(const std::string& zipPath, const std::string& work, int64_t size) {
  writeFilling(work + "/kestrava.exe", size - (4 << 20), 88172645463325252ULL);
  writeFilling(work + "/mihomo.exe", 4 << 20, 2463534242ULL);
  int err = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const char* name : {"kestrava.exe", "mihomo.exe"}) {
    zip_source_t* src = zip_source_file(za, (work + "/" + name).c_str(), 0, -1);
    zip_file_add(za, name, src, 0);
  }
  if (za == nullptr || zip_close(za) != 0) {
    std::cerr << "cannot write " << zipPath << "\n";
    std::exit(1);
  }
  fs::remove(work + "/kestrava.exe");
  fs::remove(work + "/mihomo.exe");
}

std::string sha256File(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    static const char* hex = "0123456789abcdef";
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  int status = 0;
};

Run runChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.peakKiB = ru.ru_maxrss;
  r.status = status;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--ours") return runOurs(argv);

  char tmpl[] = "/tmp/kestrava-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  const std::string dist = root + "/dist";
  fs::create_directories(dist + "/site");
  std::string script = std::string(KESTRAVA_SOURCE_DIR) + "/testenv/distribution/make-test-ca.sh";
  if (std::system((script + " " + dist + "/ca").c_str()) != 0) return 1;
  const std::string ca = dist + "/ca/ca.pem";

  const std::vector<int64_t> sizes = {int64_t{20} << 20, int64_t{200} << 20};
  std::vector<std::string> digests;
  for (int64_t size : sizes) {
    std::string zip = dist + "/site/p" + std::to_string(size >> 20) + ".zip";
    std::cerr << "building " << zip << "\n";
    makePackage(zip, root, size);
    digests.push_back(sha256File(zip));
  }

  // The stand-in, stopped at the end.
  int out[2];
  if (::pipe(out) != 0) return 1;
  pid_t server = ::fork();
  if (server == 0) {
    ::dup2(out[1], 1);
    std::string exe = std::string(KESTRAVA_BIN_DIR) + "/kestrava-distribution";
    ::execl(exe.c_str(), exe.c_str(), "--dir", dist.c_str(), "--cert",
            (dist + "/ca/server.pem").c_str(), "--key", (dist + "/ca/server.key").c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
  int port = 0;
  std::sscanf(line.c_str(), "https %d", &port);
  if (port == 0) {
    std::cerr << "the distribution stand-in did not start\n";
    return 1;
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  const std::string self = fs::canonical("/proc/self/exe").string();

  std::printf("package install: ours (stream+hash+fsync+unzip) vs curl -o + sha256sum + unzip\n");
  std::printf("%8s %10s %10s %7s %12s %12s\n", "package", "ours s", "peer s", "ratio",
              "ours peakKiB", "peer peakKiB");
  const int rounds = 5;
  bool ok = true;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string url = base + "/p" + std::to_string(sizes[i] >> 20) + ".zip";
    const std::string outDir = root + "/out";
    std::vector<double> ours, peer;
    long oursPeak = 0, peerPeak = 0;
    for (int round = 0; round < rounds + 1; ++round) {
      for (int which = 0; which < 2; ++which) {
        bool mine = (which == 0) == (round % 2 == 0);  // alternate who goes first
        fs::remove_all(outDir);
        fs::create_directories(outDir);
        Run r;
        if (mine) {
          r = runChild({self, "--ours", url, outDir, digests[i], std::to_string(sizes[i])},
                       {"SSL_CERT_FILE=" + ca});
        } else {
          std::string cmd = "curl -sS --fail --cacert " + ca + " -o " + outDir + "/pkg.zip " + url +
                            " && [ \"$(sha256sum " + outDir +
                            "/pkg.zip | cut -d' ' -f1)\" = " + digests[i] + " ] && unzip -q -o " +
                            outDir + "/pkg.zip kestrava.exe mihomo.exe -d " + outDir + " && rm " +
                            outDir + "/pkg.zip";
          r = runChild({"/bin/sh", "-c", cmd});
        }
        bool good = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0 &&
                    fs::file_size(outDir + "/kestrava.exe") == uint64_t(sizes[i] - (4 << 20));
        if (!good) {
          std::cerr << (mine ? "ours" : "peer") << " failed\n";
          ok = false;
        }
        if (round == 0) continue;  // warm-up: page cache and TLS session tables
        (mine ? ours : peer).push_back(r.seconds);
        long& peak = mine ? oursPeak : peerPeak;
        peak = std::max(peak, r.peakKiB);
      }
    }
    double o = median(ours), p = median(peer);
    std::printf("%6lldMB %10.3f %10.3f %7.3f %12ld %12ld\n", static_cast<long long>(sizes[i] >> 20),
                o, p, o / p, oursPeak, peerPeak);
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(root);
  return ok ? 0 : 1;
}
