#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "engine/descriptors.h"

// Linux and the BSDs create descriptors close-on-exec in one call; macOS has
// neither pipe2 nor SOCK_CLOEXEC, so there creation and spawning take turns.
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
#define VANTLE_ATOMIC_CLOEXEC 1
#else
#define VANTLE_ATOMIC_CLOEXEC 0
#endif

namespace vantle::engine {
namespace {

#if !VANTLE_ATOMIC_CLOEXEC
std::mutex& spawnMutex() {
  static std::mutex mu;
  return mu;
}

void setCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }
#endif

}  // namespace

std::unique_lock<std::mutex> LockSpawning() {
#if VANTLE_ATOMIC_CLOEXEC
  // Nothing to order: spawns may run side by side.
  return std::unique_lock<std::mutex>();
#else
  return std::unique_lock<std::mutex>(spawnMutex());
#endif
}

vantle::Result<Pipe> MakePipe() {
  int fds[2];
#if VANTLE_ATOMIC_CLOEXEC
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
#else
  auto lock = LockSpawning();
  if (::pipe(fds) != 0) return Fail("pipe: " + ErrnoText(errno));
  setCloseOnExec(fds[0]);
  setCloseOnExec(fds[1]);
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

UniqueFd MakeUnixSocket() {
#if VANTLE_ATOMIC_CLOEXEC
  return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
#else
  auto lock = LockSpawning();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd) {
    setCloseOnExec(fd.get());
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  }
  return fd;
#endif
}

}  // namespace vantle::engine

#endif
