#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/stack/stack_run.h"

namespace vantle::cli {

bool portFree(const App& a, int port) {
  if (a.PortFree) return a.PortFree(port);
  if (port < 1 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound the way a server binds (Go's listeners, Docker's proxy): with
  // SO_REUSEADDR, so connections lingering in TIME-WAIT after the last stack
  // went down do not count, while a real listener still makes bind fail.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ::close(fd);
    return false;
  }
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

}  // namespace vantle::cli
