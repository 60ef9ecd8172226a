// Proxy-core stand-in for Windows: a child process with the core's image name. With -listen it
// also holds the core's API and proxy ports on loopback, so that port checks find something.
#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool holdPorts = false;
  for (int i = 1; i < argc; ++i) holdPorts = holdPorts || std::strcmp(argv[i], "-listen") == 0;
  if (holdPorts) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    for (u_short port : {9090, 7890}) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) listen(s, 16);
    }
  }
  // Connections wait in the backlog; nothing reads them, as port checks only connect.
  Sleep(INFINITE);
}
