#if !defined(_WIN32)

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/descriptors.h"
#include "engine/detect.h"
#include "engine/unique_fd.h"

namespace vantle::engine {
namespace {

constexpr std::chrono::milliseconds kConnectLimit{2000};

bool connectWithin(const std::string& path, std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());

  UniqueFd fd = MakeUnixSocket();
  if (!fd) return false;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) return false;

  // A busy listener leaves the connection pending; wait for it, but no
  // longer than the limit in all (EINTR restarts the wait for what is left).
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    return error == 0;
  }
}

}  // namespace

bool ProbeSocket(std::string_view path) {
  if (path.starts_with("unix://")) path.remove_prefix(7);
  // Not a Unix socket (or nothing to test): the engine's own tools judge it.
  if (path.empty() || path.find("://") != std::string_view::npos) return true;
  return connectWithin(std::string(path), kConnectLimit);
}

}  // namespace vantle::engine

#endif
