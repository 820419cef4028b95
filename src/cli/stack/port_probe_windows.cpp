#include <winsock2.h>

#include "cli/stack/stack_run.h"

namespace vantle::cli {
namespace {

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

bool portFree(const App& a, int port) {
  if (a.PortFree) return a.PortFree(port);
  if (port < 1 || port > 65535 || !winsockReady()) return false;
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  // Exclusive: on Windows SO_REUSEADDR would let this bind share a port a
  // server already listens on, and the test would say it is free.
  BOOL on = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    ::closesocket(s);
    return false;
  }
  bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(s, 1) == 0;
  ::closesocket(s);
  return free;
}

}  // namespace vantle::cli
