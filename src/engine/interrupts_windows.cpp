#include <windows.h>

#include <atomic>
#include <mutex>

#include "engine/console_watch.h"
#include "engine/interrupts.h"

namespace vantle::engine {
namespace {

// The POSIX numbers, which the rest of Vantle speaks.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr unsigned long kControlCExit = 0xC000013AUL;  // STATUS_CONTROL_C_EXIT

std::atomic<bool> g_key{false};
std::atomic<int> g_ending{0};
// Live DeferStops guards: while there are any, the key ends Vantle too.
std::atomic<int> g_deferring{0};

void setEnding(int signal) {
  int none = 0;
  g_ending.compare_exchange_strong(none, signal);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The child has the key from the console; how it ends decides.
      g_key.store(true);
      if (g_deferring.load() > 0) setEnding(kSigInt);
      return TRUE;
    default:
      // The window is closing or the user logs off: Windows ends every
      // program on the console shortly, children included.
      setEnding(kSigHup);
      return FALSE;
  }
}

// Installs the handler while any run is in progress, counted across threads.
class Plumbing {
 public:
  void Acquire() {
    std::lock_guard lock(mu_);
    if (users_++ == 0) installed_ = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
  }
  void Release() {
    std::lock_guard lock(mu_);
    if (--users_ == 0 && installed_) ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  }

 private:
  std::mutex mu_;
  int users_ = 0;
  bool installed_ = false;
};

Plumbing& plumbing() {
  static Plumbing p;
  return p;
}

}  // namespace

int EndingSignal() { return g_ending.load(); }

DeferStops::DeferStops() {
  g_deferring.fetch_add(1);
  plumbing().Acquire();
}

DeferStops::~DeferStops() {
  plumbing().Release();
  g_deferring.fetch_sub(1);
}

ConsoleWatch::ConsoleWatch() { plumbing().Acquire(); }

ConsoleWatch::~ConsoleWatch() { plumbing().Release(); }

void ConsoleWatch::Ended(unsigned long exit_code, bool interactive) {
  if (!g_key.load()) return;
  // A shell left after a Ctrl+C at its prompt says 130 and is its own
  // business; compose says 130 when the key cancelled it.
  if (exit_code == kControlCExit || (!interactive && exit_code == 130)) setEnding(kSigInt);
}

}  // namespace vantle::engine
