#include "remote/public_ip.h"

#include "local/addresses.h"
#include "local/distribution_service.h"
#include "platform/text.h"
#include "remote/server_config.h"

namespace kestrava::remote {

std::string ipEchoCommand(const std::string& distributionHost) {
  // The host is a setting the user may edit: it reaches the shell only as one quoted word.
  auto url = ssh::shSingleQuote(local::serviceURL(distributionHost, local::kPublicIPPath));
  return "curl -4 -fsS --max-time 8 " + url + " 2>/dev/null" + " || wget -4 -qO- --timeout=8 " +
         url + " 2>/dev/null" + " || wget -qO- --timeout=8 " + url + " 2>/dev/null";
}

local::PublicIPResult readIPEchoAnswer(const std::string& output) {
  auto answer = lastLine(output);
  auto ip = local::parseIP(answer);
  if (!ip) {
    return {"", "Không lấy được IP công khai của VPS (kiểm tra kết nối mạng ra ngoài của VPS)."};
  }
  if (!ip->v4 && !local::isIPv4Mapped(*ip)) {
    return {"", "VPS trả về địa chỉ IPv6 (" + answer +
                    ") nhưng cần IPv4 — kiểm tra VPS có kết nối IPv4 ra ngoài."};
  }
  return {answer, ""};
}

local::PublicIPResult remotePublicIP(const ssh::PrivCtx& ctx, const std::string& distributionHost) {
  if (!ctx.client) return {"", "Chưa kết nối SSH."};
  auto r = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password, ipEchoCommand(distributionHost));
  return readIPEchoAnswer(r.output);
}

local::PublicIPResult remotePublicIP(ssh::sshSession& s, const std::string& distributionHost) {
  return remotePublicIP(ssh::privCtx(s), distributionHost);
}

}  // namespace kestrava::remote
