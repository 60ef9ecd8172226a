#include "local/public_ip.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

#include "local/distribution_service.h"
#include "platform/text.h"

namespace kestrava::local {

std::unique_ptr<http::Client> newIPv4PublicIPClient(std::chrono::milliseconds timeout) {
  http::ClientOptions o;
  o.timeout = timeout;
  o.ipv4Only = true;
  // The answer is shown to the user as their address: it must not come from a plain-http hop.
  o.httpsOnlyRedirects = true;
  return std::make_unique<http::Client>(o);
}

Result<std::string> fetchPublicIP(http::Client& client, const std::string& host) {
  auto resp = client.get(serviceURL(host, kPublicIPPath), kPublicIPLimit);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("HTTP " + std::to_string(resp->status));
  std::string ip = text::trimSpace(resp->body);
  unsigned char v4[4];
  unsigned char v6[16];
  if (ip.find('\0') != std::string::npos) return fail("phản hồi không phải IP hợp lệ");
  if (inet_pton(AF_INET, ip.c_str(), v4) == 1) return ip;
  if (inet_pton(AF_INET6, ip.c_str(), v6) != 1) return fail("phản hồi không phải IP hợp lệ");
  // IPv4 written as an IPv4-mapped IPv6 address (::ffff:a.b.c.d) is still IPv4.
  static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kMappedPrefix, sizeof kMappedPrefix) == 0) return ip;
  return fail("endpoint trả về địa chỉ không phải IPv4: " + ip);
}

PublicIPResult publicIPResult(const Result<std::string>& lookup) {
  if (lookup) return {*lookup, ""};
  return {"",
          "Không lấy được IP công khai qua IPv4: " + lookup.error() +
              " (nếu máy chỉ có IPv6, cần một kết nối IPv4 để xác định địa chỉ IPv4 công khai)"};
}

}  // namespace kestrava::local
