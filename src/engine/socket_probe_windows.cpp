#include <winsock2.h>

#include <afunix.h>

#include <chrono>
#include <cstring>
#include <string>

#include "engine/detect.h"

// The same test as on POSIX systems: Windows 10 has Unix-domain sockets too.
// A system without them cannot tell, and then the engine's own tools judge.

namespace vantle::engine {
namespace {

constexpr long kConnectLimitMillis = 2000;

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

class Socket {
 public:
  Socket() : s_(::WSASocketW(AF_UNIX, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

bool connectWithin(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (!winsockReady()) return true;
  Socket s;
  if (s.get() == INVALID_SOCKET) return true;
  u_long nonblocking = 1;
  ::ioctlsocket(s.get(), FIONBIO, &nonblocking);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // A busy listener leaves the connection pending; wait for it, no longer
  // than the limit.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.get(), &writable);
  FD_SET(s.get(), &failed);
  timeval limit{kConnectLimitMillis / 1000, (kConnectLimitMillis % 1000) * 1000};
  if (::select(0, nullptr, &writable, &failed, &limit) <= 0) return false;
  return FD_ISSET(s.get(), &writable) && !FD_ISSET(s.get(), &failed);
}

}  // namespace

bool ProbeSocket(std::string_view path) {
  if (path.starts_with("unix://")) path.remove_prefix(7);
  // Not a Unix socket (or nothing to test): the engine's own tools judge it.
  if (path.empty() || path.find("://") != std::string_view::npos) return true;
  return connectWithin(std::string(path));
}

}  // namespace vantle::engine
