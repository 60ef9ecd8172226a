#pragma once
// The Windows stand-in's HTTPS panel: one connection at a time (a probe is short), one request
// per connection, answered by a function of the request path.
#include <functional>
#include <string>

namespace standin {

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Makes the self-signed certificate when it is missing, loads it and listens.
  bool start(const std::string& certPath, const std::string& keyPath, const std::string& host,
             int port, std::string& error);
  // Serves until the process ends; `answer` returns the whole HTTP response for a path.
  [[noreturn]] void serve(const std::function<std::string(const std::string& path)>& answer);

 private:
  struct State;
  State* s_;
};

}  // namespace standin
