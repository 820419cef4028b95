/*
 * Shares the console descriptor with the signal handler through a file-wide variable, which is set
 * before any handler goes in and cleared only after the default actions are back.
 */
#include "term/erase_on_signal.h"

#include <signal.h>
#include <unistd.h>

namespace vantle::term {
namespace {

constexpr int kSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t console_fd = -1;

// Runs as a signal handler, so it keeps to async-signal-safe calls. The signal is blocked
// meanwhile: raise leaves it pending, and the default action ends the process on return.
void eraseAndEnd(int signal) {
  static constexpr char kErase[] = "\r\x1b[K";
  if (console_fd >= 0) (void)!::write(console_fd, kErase, sizeof kErase - 1);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

EraseOnSignal::EraseOnSignal(int fd) {
  if (fd < 0) return;
  console_fd = fd;
  for (int i = 0; i < 4; ++i) {
    struct sigaction old {};
    // Under nohup, for example, SIGHUP is ignored and stays so.
    if (::sigaction(kSignals[i], nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction erase {};
    erase.sa_handler = eraseAndEnd;
    sigemptyset(&erase.sa_mask);
    installed_[i] = ::sigaction(kSignals[i], &erase, nullptr) == 0;
  }
}

EraseOnSignal::~EraseOnSignal() {
  for (int i = 0; i < 4; ++i) {
    if (!installed_[i]) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(kSignals[i], &fallback, nullptr);
  }
  console_fd = -1;
}

}  // namespace vantle::term
