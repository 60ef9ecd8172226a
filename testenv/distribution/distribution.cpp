// Distribution service stand-in: the release manifest, the engine package, the IP echo and the
// server install script, over HTTPS with a certificate from the test CA, plus a plain-HTTP
// listener that serves the same answers (redirect targets that must be refused).
//
//   kestrava-distribution --dir DIR --cert FILE --key FILE [--host ADDR] [--port N]
//                         [--http-port N]
//
// It listens on ADDR (127.0.0.1 unless given; the certificate must name it), on chosen ports
// unless given.
// It prints "https PORT http PORT" once both listeners are bound, and stops on SIGTERM or
// SIGINT (and when its parent dies).
//
// What it serves, from DIR:
//   /static/updates/manifest.json  DIR/site/static/updates/manifest.json when present, else a
//                                  manifest made from DIR/package.zip (digest and size computed)
//   /packages/kestrava-windows-amd64.zip   DIR/package.zip
//   /ip                            the caller's address and a line feed
//   /install.sh                    DIR/install.sh when present, else the server installer
//                                  (testenv/distribution/install.sh, built in)
//   /packages/kestrava-linux-amd64.tar.gz         DIR/linux-package.tar.gz when present, else
//                                  the engine and mihomo stand-ins packed at build time (beside
//                                  this program); ".sha256" after the name gives its digest
//   anything else                  DIR/site/<path> when present, else 404
// In the install script, {{BASE}} becomes the https address the script was fetched from (so a
// server downloads the package from where it found the script) and {{VERSION}} the version of
// the made manifest.
//
// Switches: DIR/control.json, read on every request (all keys optional):
//   "version", "notes": {"vi","en"}    what the made manifest announces
//   "digest": "wrong" | "upper"        a digest that does not match / written in upper case
//   "size": N                          the manifest size instead of the real one (0 = not stated)
//   "url": "..."                       the artifact URL instead of the package route
//   "ip": "..."                        what /ip answers instead of the caller's address and a
//                                      line feed, "{{CALLER}}" standing for that address: e.g.
//                                      "2001:db8::7\n", "::ffff:{{CALLER}}\n", several lines,
//                                      or "" for an empty answer
//   "routes": {"/path": {...}}         per path, HTTPS only: "status" (answer that status), "body"
//   (text to
//       answer), "redirect" (302 to this location), "delayMs" (wait before answering),
//       "chunked" (no declared length), "cutAfter" (declare the whole length, send this many
//       bytes, then drop the connection), "rate" (bytes per second), "hold" (after the first
//       64 KiB, wait while DIR/hold exists)
// "{{BASE}}" and "{{HTTP}}" in texts become the https and http base addresses.
// Every request is appended to DIR/requests.log as "https /path" or "http /path".
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "install_script.h"

namespace {

using nlohmann::json;

std::string g_dir;
std::string g_https;  // https://HOST:PORT
std::string g_http;   // http://HOST:PORT
std::atomic<bool> g_stopping{false};
std::mutex g_logMu;

constexpr const char* kPackageRoute = "/packages/kestrava-windows-amd64.zip";
constexpr const char* kLinuxRoute = "/packages/kestrava-linux-amd64.tar.gz";
constexpr const char* kDefaultVersion = "1.4.0";

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string substitute(std::string s) {
  for (const auto& [key, value] :
       {std::pair{std::string("{{BASE}}"), g_https}, std::pair{std::string("{{HTTP}}"), g_http}}) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
      s.replace(at, key.size(), value);
    }
  }
  return s;
}

json control() {
  std::string text = readText(g_dir + "/control.json");
  if (text.empty()) return json::object();
  json j = json::parse(text, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Sleeps in small steps so that a stop is not held up by a long delay.
void pause(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (!g_stopping && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Digest of the package, remembered while the file keeps its size and time.
std::string packageDigest(const std::string& path, int64_t& size) {
  static std::mutex mu;
  static std::string cachedKey, cachedDigest;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  size = st.st_size;
  std::string key = path + ":" + std::to_string(st.st_size) + ":" +
                    std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec);
  std::lock_guard lock(mu);
  if (key == cachedKey) return cachedDigest;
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
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  cachedKey = key;
  cachedDigest = out;
  return out;
}

std::string madeManifest(const json& ctl) {
  int64_t size = 0;
  std::string digest = packageDigest(g_dir + "/package.zip", size);
  std::string mode = ctl.value("digest", "");
  if (mode == "wrong") digest = std::string(64, digest.empty() || digest[0] != '0' ? '0' : '1');
  if (mode == "upper") {
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  json artifact = json::object();
  artifact["url"] = substitute(ctl.value("url", "{{BASE}}" + std::string(kPackageRoute)));
  artifact["sha256"] = digest;
  artifact["size"] = ctl.contains("size") ? ctl["size"].get<int64_t>() : size;
  json notes = ctl.value("notes", json{{"vi", "Bản thử nghiệm."}, {"en", "Test build."}});
  json m = json::object();
  m["version"] = ctl.value("version", kDefaultVersion);
  m["releaseNotes"] = notes;
  m["artifacts"] = {{"kestrava-windows-amd64", artifact}};
  return m.dump(2);
}

// What a route answers before the switches shape how it is sent.
struct Answer {
  int status = 200;
  std::string contentType = "application/octet-stream";
  std::string text;  // used when file is empty
  std::string file;
};

std::string exeDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string linuxPackage() {
  std::string own = g_dir + "/linux-package.tar.gz";
  return exists(own) ? own : exeDir() + "/kestrava-linux-amd64.tar.gz";
}

// The installer with the address it was fetched from, so that the server comes back here.
std::string installScript(const httplib::Request& req, const json& ctl, bool secure) {
  std::string text =
      exists(g_dir + "/install.sh") ? readText(g_dir + "/install.sh") : std::string(kInstallScript);
  std::string base = req.has_header("Host") ? std::string(secure ? "https://" : "http://") +
                                                  req.get_header_value("Host")
                                            : (secure ? g_https : g_http);
  std::string version = ctl.value("version", kDefaultVersion);
  for (const auto& [key, value] :
       {std::pair{std::string("{{BASE}}"), base}, std::pair{std::string("{{VERSION}}"), version}}) {
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

Answer defaultAnswer(const httplib::Request& req, const json& ctl, bool secure) {
  Answer a;
  const std::string& path = req.path;
  if (path == "/ip") {
    a.contentType = "text/plain";
    a.text = req.remote_addr + "\n";
    if (ctl.contains("ip") && ctl["ip"].is_string()) {
      a.text = ctl["ip"].get<std::string>();
      const std::string caller = "{{CALLER}}";
      for (size_t at = a.text.find(caller); at != std::string::npos;
           at = a.text.find(caller, at + req.remote_addr.size())) {
        a.text.replace(at, caller.size(), req.remote_addr);
      }
    }
  } else if (path == "/install.sh") {
    a.contentType = "text/x-shellscript";
    a.text = installScript(req, ctl, secure);
  } else if (path == kLinuxRoute && exists(linuxPackage())) {
    a.contentType = "application/gzip";
    a.file = linuxPackage();
  } else if (path == std::string(kLinuxRoute) + ".sha256" && exists(linuxPackage())) {
    int64_t size = 0;
    a.contentType = "text/plain";
    a.text = packageDigest(linuxPackage(), size) + "  kestrava-linux-amd64.tar.gz\n";
  } else if (path == kPackageRoute && exists(g_dir + "/package.zip")) {
    a.contentType = "application/zip";
    a.file = g_dir + "/package.zip";
  } else if (path.find("..") == std::string::npos && exists(g_dir + "/site" + path)) {
    a.contentType = path.ends_with(".json") ? "application/json" : "application/octet-stream";
    a.file = g_dir + "/site" + path;
  } else if (path == "/static/updates/manifest.json") {
    a.contentType = "application/json";
    a.text = madeManifest(ctl);
  } else {
    a.status = 404;
    a.contentType = "text/plain";
    a.text = "404 page not found\n";
  }
  return a;
}

struct Shape {
  bool chunked = false;
  int64_t cutAfter = -1;
  int64_t rate = 0;
  bool hold = false;
};

// Reads the body piece by piece from the answer's text or file, honouring the switches.
class BodySource {
 public:
  BodySource(Answer a, Shape s) : a_(std::move(a)), s_(s) {
    if (!a_.file.empty()) {
      in_.open(a_.file, std::ios::binary);
      struct stat st {};
      ::stat(a_.file.c_str(), &st);
      size_ = st.st_size;
    } else {
      size_ = static_cast<int64_t>(a_.text.size());
    }
  }
  int64_t size() const { return size_; }

  // Sends the next piece; false ends the connection (cut short) or the body (chunked done).
  bool next(httplib::DataSink& sink, bool& finished) {
    finished = false;
    int64_t limit = s_.cutAfter >= 0 ? std::min(s_.cutAfter, size_) : size_;
    if (sent_ >= limit) {
      if (sent_ < size_) return false;  // cut short: drop the connection mid-body
      finished = true;
      return true;
    }
    if (s_.hold && sent_ >= 65536) {
      while (!g_stopping && exists(g_dir + "/hold")) pause(std::chrono::milliseconds(20));
    }
    int64_t piece = std::min<int64_t>(
        limit - sent_, s_.rate > 0 ? std::max<int64_t>(s_.rate / 20, 1) : int64_t{1} << 16);
    std::string buf(static_cast<size_t>(piece), '\0');
    if (!a_.file.empty()) {
      in_.read(buf.data(), piece);
      buf.resize(static_cast<size_t>(in_.gcount()));
      if (buf.empty()) return false;
    } else {
      buf = a_.text.substr(static_cast<size_t>(sent_), static_cast<size_t>(piece));
    }
    if (s_.rate > 0) pause(std::chrono::milliseconds(piece * 1000 / s_.rate));
    if (!sink.write(buf.data(), buf.size())) return false;
    sent_ += static_cast<int64_t>(buf.size());
    return true;
  }

 private:
  Answer a_;
  Shape s_;
  std::ifstream in_;
  int64_t size_ = 0;
  int64_t sent_ = 0;
};

void logRequest(const httplib::Request& req, bool secure) {
  std::lock_guard lock(g_logMu);
  std::ofstream(g_dir + "/requests.log", std::ios::app)
      << (secure ? "https " : "http ") << req.path << "\n";
}

// The switches of "routes" shape only the HTTPS listener; the plain one always gives the
// default answers, so a redirect to it would succeed if the client followed it.
void handle(const httplib::Request& req, httplib::Response& res, bool secure) {
  logRequest(req, secure);
  json ctl = control();
  json route = json::object();
  if (secure && ctl.contains("routes") && ctl["routes"].contains(req.path)) {
    route = ctl["routes"][req.path];
  }

  if (route.contains("delayMs")) pause(std::chrono::milliseconds(route["delayMs"].get<int64_t>()));
  if (route.contains("redirect")) {
    res.set_redirect(substitute(route["redirect"].get<std::string>()), 302);
    return;
  }
  Answer a = defaultAnswer(req, ctl, secure);
  if (route.contains("status")) {
    a.status = route["status"].get<int>();
    a.file.clear();
    a.text = "status " + std::to_string(a.status) + "\n";
  }
  if (route.contains("body")) {
    a.file.clear();
    a.text = substitute(route["body"].get<std::string>());
  }
  Shape s;
  s.chunked = route.value("chunked", false);
  s.cutAfter = route.value("cutAfter", int64_t{-1});
  s.rate = route.value("rate", int64_t{0});
  s.hold = route.value("hold", false);

  res.status = a.status;
  std::string type = a.contentType;
  auto src = std::make_shared<BodySource>(std::move(a), s);
  if (!s.chunked && src->size() == 0) {
    // A provider of zero bytes goes out without a Content-Length, and the client would wait
    // for the connection to close.
    res.set_content("", type);
    return;
  }
  if (s.chunked) {
    res.set_chunked_content_provider(type, [src](size_t, httplib::DataSink& sink) {
      bool finished = false;
      if (!src->next(sink, finished)) return false;
      if (finished) sink.done();
      return true;
    });
  } else {
    res.set_content_provider(static_cast<size_t>(src->size()), type,
                             [src](size_t, size_t, httplib::DataSink& sink) {
                               bool finished = false;
                               return src->next(sink, finished);
                             });
  }
}

int argInt(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::stoi(argv[i + 1]);
  }
  return fallback;
}

std::string argText(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  g_dir = argText(argc, argv, "--dir");
  std::string cert = argText(argc, argv, "--cert");
  std::string key = argText(argc, argv, "--key");
  if (g_dir.empty() || cert.empty() || key.empty()) {
    std::cerr << "usage: kestrava-distribution --dir DIR --cert FILE --key FILE [--port N] "
                 "[--http-port N]\n";
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer tls(cert.c_str(), key.c_str());
  httplib::Server plain;
  if (!tls.is_valid()) {
    std::cerr << "cannot load the certificate or key\n";
    return 1;
  }
  tls.Get(".*", [](const auto& req, auto& res) { handle(req, res, true); });
  plain.Get(".*", [](const auto& req, auto& res) { handle(req, res, false); });
  tls.set_keep_alive_max_count(1000);
  plain.set_keep_alive_max_count(1000);
  std::string host = argText(argc, argv, "--host");
  if (host.empty()) host = "127.0.0.1";
  int httpsPort = argInt(argc, argv, "--port", 0);
  int httpPort = argInt(argc, argv, "--http-port", 0);
  httpsPort = httpsPort > 0 ? (tls.bind_to_port(host, httpsPort) ? httpsPort : -1)
                            : tls.bind_to_any_port(host);
  httpPort = httpPort > 0 ? (plain.bind_to_port(host, httpPort) ? httpPort : -1)
                          : plain.bind_to_any_port(host);
  if (httpsPort <= 0 || httpPort <= 0) {
    std::cerr << "cannot bind the listeners\n";
    return 1;
  }
  std::string hostInURL = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  g_https = "https://" + hostInURL + ":" + std::to_string(httpsPort);
  g_http = "http://" + hostInURL + ":" + std::to_string(httpPort);

  // A server's stop() is ignored until its listen loop has begun, so a stop that comes right
  // after the start is repeated until both loops have ended.
  std::atomic<int> listening{2};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    g_stopping = true;
    while (listening > 0) {
      tls.stop();
      plain.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread plainThread([&] {
    plain.listen_after_bind();
    --listening;
  });
  std::cout << "https " << httpsPort << " http " << httpPort << std::endl;
  tls.listen_after_bind();
  --listening;
  plainThread.join();
  stopper.join();
  return 0;
}
