#pragma once

#include <mutex>

#include "engine/unique_fd.h"
#include "error/error.h"

namespace vantle::engine {

// The two ends of a pipe.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are close-on-exec from the moment they exist, so that a
// process spawned by another thread never inherits one.
vantle::Result<Pipe> MakePipe();

// A non-blocking, close-on-exec Unix stream socket; empty when it cannot be had.
UniqueFd MakeUnixSocket();

// Held around every spawn. Where the system cannot create a descriptor
// close-on-exec in one call, creation holds it too, so no spawn falls between
// the creation and the flag; elsewhere it is a lock nobody waits on.
std::unique_lock<std::mutex> LockSpawning();

}  // namespace vantle::engine
