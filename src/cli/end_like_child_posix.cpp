/*
 * Resets the signal to its default action, then unblocks and raises it, so neither a handler nor
 * the mask holds it back.
 */
#include "cli/end_like_child.h"

#include <signal.h>

namespace vantle::cli {

int endLikeChild(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // SIGINT (2) gives 130.
  return 128 + signal;
}

}  // namespace vantle::cli
