#include "platform/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/layout.h"

namespace kestrava::http {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One transfer, possibly across redirects; the state the curl callbacks share.
struct Transfer {
  const StreamHandlers* handlers = nullptr;
  CURL* curl = nullptr;
  bool responseSeen = false;  // onResponse has been called for the current hop
  bool redirecting = false;   // the current hop is a redirect: its body is discarded
  bool hasLocation = false;   // the current hop's headers carry a Location
  bool aborted = false;
};

bool isLocationHeader(std::string_view line) {
  constexpr std::string_view name = "location:";
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return line.find_first_not_of(" \t\r\n", name.size()) != std::string_view::npos;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->responseSeen = false;
    t->redirecting = false;
    t->hasLocation = false;
  }
  // curl resolves the redirect target only once the transfer is over, so the header itself
  // tells whether this hop is a redirect.
  if (isLocationHeader(line)) t->hasLocation = true;
  if (line != "\r\n" && line != "\n") return size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 && status >= 100) return size * n;  // interim answer; real headers follow
  t->redirecting = isRedirect(status) && t->hasLocation;
  if (t->redirecting) return size * n;
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t->responseSeen = true;
  std::optional<int64_t> declared;
  if (length >= 0) declared = static_cast<int64_t>(length);
  if (t->handlers->onResponse && !t->handlers->onResponse(status, declared)) {
    t->aborted = true;
    return 0;
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->redirecting) return size * n;
  if (t->handlers->onData && !t->handlers->onData(std::string_view(data, size * n))) {
    t->aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

// Failures read like `Get "URL": reason`, naming the address that failed.
std::string requestError(const std::string& url, const std::string& why) {
  std::string out = "Get \"";
  out += url;
  out += "\": ";
  out += why;
  return out;
}

std::string schemeOf(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return "";
  std::string s = url.substr(0, colon);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

struct Client::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;

  CURL* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* c = idle.back();
        idle.pop_back();
        return c;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* c) {
    std::lock_guard lock(mu);
    idle.push_back(c);
  }
  ~Pool() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  globalInit();
}

Client::~Client() = default;

Result<Response> Client::get(const std::string& url, size_t bodyLimit) {
  Response resp;
  StreamHandlers h;
  h.onResponse = [&](long status, std::optional<int64_t> declared) {
    resp.status = status;
    resp.declaredLength = declared;
    return true;
  };
  h.onData = [&](std::string_view chunk) {
    size_t room = bodyLimit - resp.body.size();
    resp.body.append(chunk.substr(0, room));
    // Stop reading once the limit is reached; the rest of the body is not wanted.
    return resp.body.size() < bodyLimit;
  };
  h.abortReason = [] { return std::string(); };
  auto r = stream(url, h);
  if (!r && !(resp.status != 0 && resp.body.size() >= bodyLimit)) return fail(r.error());
  resp.finalURL = url;
  return resp;
}

Result<long> Client::stream(const std::string& startURL, const StreamHandlers& handlers,
                            std::optional<std::chrono::milliseconds> timeout) {
  CURL* curl = pool_->take();
  if (curl == nullptr) return fail("cannot create HTTP handle");
  struct Give {
    Pool* pool;
    CURL* curl;
    ~Give() { pool->give(curl); }
  } give{pool_.get(), curl};

  auto deadline = std::chrono::steady_clock::now() + timeout.value_or(options_.timeout);
  Transfer t;
  t.handlers = &handlers;
  t.curl = curl;
  std::string url = startURL;
  char errbuf[CURL_ERROR_SIZE];

  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(requestError(url, "timeout exceeded"));
    curl_easy_reset(curl);
    errbuf[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    // A proxy's CONNECT answer must not reach the header callback as if it were the server's.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (options_.ipv4Only) curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    if (!options_.proxyFromEnv) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (!options_.verifyTLS) {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (auto ca = layout::env("SSL_CERT_FILE"); !ca.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    }
#ifdef _WIN32
    // Schannel fails a connection whose revocation status it cannot learn (no CRL point, a
    // revocation server out of reach); browsers carry on in that case, and so do we. A
    // certificate known to be revoked is still refused.
    if (options_.verifyTLS)
      curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT);
#endif

    t.responseSeen = t.redirecting = t.hasLocation = t.aborted = false;
    CURLcode rc = curl_easy_perform(curl);
    if (t.aborted) {
      return fail(handlers.abortReason ? handlers.abortReason() : std::string("aborted"));
    }
    if (rc != CURLE_OK) {
      std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
      return fail(requestError(url, why));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t.redirecting) return status;

    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    std::string next = location ? location : "";
    if (next.empty()) return fail(requestError(url, "redirect without a usable Location"));
    if (hop + 1 > options_.maxRedirects) {
      return fail(requestError(
          next, "stopped after " + std::to_string(options_.maxRedirects) + " redirects"));
    }
    if (options_.httpsOnlyRedirects && schemeOf(next) != "https") {
      return fail(requestError(next, options_.redirectRefusedText));
    }
    url = next;
  }
}

}  // namespace kestrava::http
