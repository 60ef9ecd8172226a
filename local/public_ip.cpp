#include "local/public_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "local/distribution_service.h"
#include "platform/text.h"

namespace kestrava::local {

void to_json(Json& j, const PublicIPResult& r) {
  j = Json::object();
  j["ip"] = r.ip;
  j["error"] = r.error;
}

std::unique_ptr<http::Client> newIPv4PublicIPClient(std::chrono::milliseconds timeout) {
  http::ClientOptions o;
  o.timeout = timeout;
  o.ipv4Only = true;
  return std::make_unique<http::Client>(o);
}

Result<std::string> fetchPublicIP(http::Client& client, const std::string& host) {
  auto resp = client.get(serviceURL(host, kPublicIPPath), kPublicIPLimit);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("HTTP " + std::to_string(resp->status));
  std::string ip = text::trimSpace(resp->body);
  in_addr v4{};
  in6_addr v6{};
  if (ip.find('\0') != std::string::npos) return fail("phản hồi không phải IP hợp lệ");
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return ip;
  if (inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return fail("phản hồi không phải IP hợp lệ");
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return ip;
  return fail("endpoint trả về địa chỉ không phải IPv4: " + ip);
}

PublicIPResult publicIPResult(const Result<std::string>& lookup) {
  if (lookup) return {*lookup, ""};
  return {"",
          "Không lấy được IP công khai qua IPv4: " + lookup.error() +
              " (nếu máy chỉ có IPv6, cần một kết nối IPv4 để xác định địa chỉ IPv4 công khai)"};
}

}  // namespace kestrava::local
