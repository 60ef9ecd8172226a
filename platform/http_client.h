#pragma once
// HTTP(S) GET client on libcurl. One Client is shared by many threads; it keeps a small pool of
// handles so that repeated requests to the same server reuse their connection (and TLS session)
// instead of paying a handshake each time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrava::http {

struct ClientOptions {
  std::chrono::milliseconds timeout{8000};  // whole request: connect, TLS, headers, body
  bool verifyTLS = true;                    // false only for the local engine's self-signed panel
  bool proxyFromEnv = true;                 // HTTPS_PROXY / HTTP_PROXY / NO_PROXY
  bool ipv4Only = false;
  int maxRedirects = 10;
  bool httpsOnlyRedirects = false;  // refuse a redirect whose target is not https://
  // The reason given when such a redirect is refused (after `Get "<target>": `).
  std::string redirectRefusedText = "redirect to a non-HTTPS address refused";
};

struct Response {
  long status = 0;
  std::string body;                       // at most the requested limit
  std::optional<int64_t> declaredLength;  // Content-Length, when the server gave one
  std::string finalURL;
};

// Streaming: `onResponse` sees the final (non-redirect) status and declared length before any
// body byte; `onData` receives the body. Either returns false to stop the transfer, which then
// fails with `abortReason`.
struct StreamHandlers {
  std::function<bool(long status, std::optional<int64_t> declaredLength)> onResponse;
  std::function<bool(std::string_view chunk)> onData;
  std::function<std::string()> abortReason;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET with the body read up to `bodyLimit` bytes (the rest is discarded unread).
  Result<Response> get(const std::string& url, size_t bodyLimit);

  // GET with the body streamed to the handlers. `timeout` overrides the client's when set.
  // Returns the final status.
  Result<long> stream(const std::string& url, const StreamHandlers& handlers,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace kestrava::http
