#include "engine/unique_fd.h"

#include <unistd.h>

namespace vantle::engine {

void UniqueFd::reset(int fd) {
  // close is not retried on EINTR: Linux has released the descriptor by then,
  // and a retry could close one that another thread just opened.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace vantle::engine
