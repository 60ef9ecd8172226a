// Windows network facilities: Winsock connect with a time limit, GetAdaptersAddresses.
// Winsock must come before windows.h, and the helper API after both.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/windows/win_text.h"

#ifdef _MSC_VER  // other toolchains name the libraries on the link line
#pragma comment(lib, "ws2_32.lib")
#pragma comment(lib, "iphlpapi.lib")
#endif

namespace kestrava::net {
namespace {

void winsockInit() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ready;
}

bool connectWithin(const addrinfo& ai, std::chrono::milliseconds timeout) {
  SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  bool ok = false;
  if (connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0) {
    ok = true;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    WSAPOLLFD p{s, POLLWRNORM, 0};
    int err = 0;
    int len = sizeof err;
    ok = WSAPoll(&p, 1, static_cast<INT>(timeout.count())) == 1 &&
         (p.revents & (POLLERR | POLLHUP)) == 0 &&
         getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
  }
  closesocket(s);
  return ok;
}

}  // namespace

bool tcpConnects(const std::string& host, int port, std::chrono::milliseconds timeout) {
  winsockInit();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  bool ok = list != nullptr && connectWithin(*list, timeout);
  freeaddrinfo(list);
  return ok;
}

Result<std::vector<InterfaceAddress>> interfaceAddresses() {
  winsockInit();
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return fail("GetAdaptersAddresses: error " + std::to_string(rc));
  std::vector<InterfaceAddress> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    bool up = a->OperStatus == IfOperStatusUp;
    bool loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    std::string name = a->FriendlyName ? win::narrow(a->FriendlyName) : std::string();
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      char text[INET6_ADDRSTRLEN] = {};
      DWORD len = sizeof text;
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (getnameinfo(sa, u->Address.iSockaddrLength, text, len, nullptr, 0, NI_NUMERICHOST) != 0) {
        continue;
      }
      std::string address = text;
      if (auto pct = address.find('%'); pct != std::string::npos) address.resize(pct);
      out.push_back({name, address, up, loopback});
    }
  }
  return out;
}

}  // namespace kestrava::net
