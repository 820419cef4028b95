#if !defined(_WIN32)

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "engine/interrupt_watch.h"

namespace vantle::engine {
namespace {

constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t kSlots = 64;
constexpr size_t kNoSlot = kSlots;

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// What the handler reads: the kill target of each running child (minus the
// group id for a group of its own, the process id otherwise; 0 for a free
// slot). A fixed table, because a handler may not allocate or lock.
std::array<std::atomic<pid_t>, kSlots> g_targets{};
// Stop signals received while handlers were in place, one bit each.
std::atomic<unsigned> g_received{0};
std::atomic<int> g_ending{0};
// Live DeferStops guards: while there are any, the keys end Vantle too.
std::atomic<int> g_deferring{0};

size_t signalIndex(int signal) {
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    if (kStopSignals[i] == signal) return i;
  }
  return kStopSignals.size();
}

bool terminalKey(int signal) { return signal == SIGINT || signal == SIGQUIT; }

void setEnding(int signal) {
  int none = 0;
  g_ending.compare_exchange_strong(none, signal);
}

// Whether a child that shares the terminal's group runs: it had the key from
// the terminal too, and decides what the key means.
bool interactiveChildRuns() {
  for (auto& slot : g_targets) {
    if (slot.load() > 0) return true;
  }
  return false;
}

extern "C" void onStopSignal(int signal) {
  int saved = errno;
  g_received.fetch_or(1u << signalIndex(signal));
  // A key meant for Vantle ends it, whatever its children make of the key
  // and whenever it comes: before a child is watched, after it exited, or
  // while compose finishes its work and exits 0 anyway.
  if (!terminalKey(signal) || g_deferring.load() > 0 || !interactiveChildRuns()) setEnding(signal);
  for (auto& slot : g_targets) {
    pid_t target = slot.load();
    if (target == 0) continue;
    // A child in the terminal's group had the key from the terminal itself.
    if (terminalKey(signal) && target > 0) continue;
    ::kill(target, signal);
  }
  errno = saved;
}

// Installs and restores the handlers; counts the runs in progress.
class Plumbing {
 public:
  void Acquire() {
    std::lock_guard lock(mu_);
    if (users_++ > 0) return;
    // A child's status cannot be had while SIGCHLD is ignored (every wait
    // fails with ECHILD); some parents start programs that way.
    struct sigaction child {};
    if (::sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) ::signal(SIGCHLD, SIG_DFL);
    struct sigaction handler {};
    handler.sa_handler = onStopSignal;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (int s : kStopSignals) sigaddset(&handler.sa_mask, s);
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
      installed_[i] = false;
      if (::sigaction(kStopSignals[i], nullptr, &saved_[i]) != 0) continue;
      if (saved_[i].sa_handler == SIG_IGN) continue;
      installed_[i] = ::sigaction(kStopSignals[i], &handler, nullptr) == 0;
    }
  }

  void Release() {
    std::lock_guard lock(mu_);
    if (--users_ > 0) return;
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(kStopSignals[i], &saved_[i], nullptr);
      installed_[i] = false;
    }
  }

  sigset_t Caught() {
    std::lock_guard lock(mu_);
    sigset_t set;
    sigemptyset(&set);
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
      if (installed_[i]) sigaddset(&set, kStopSignals[i]);
    }
    return set;
  }

 private:
  std::mutex mu_;
  int users_ = 0;
  std::array<struct sigaction, kStopSignals.size()> saved_{};
  std::array<bool, kStopSignals.size()> installed_{};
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

InterruptWatch::InterruptWatch() : slot_(kNoSlot) { plumbing().Acquire(); }

InterruptWatch::~InterruptWatch() {
  Forget(0);
  plumbing().Release();
}

sigset_t InterruptWatch::DefaultInChild() const {
  sigset_t set = plumbing().Caught();
  sigaddset(&set, SIGPIPE);
  return set;
}

void InterruptWatch::Watch(pid_t pid, bool own_group) {
  own_group_ = own_group;
  pid_t target = own_group ? -pid : pid;
  for (size_t i = 0; i < kSlots; ++i) {
    pid_t free = 0;
    if (g_targets[i].compare_exchange_strong(free, target)) {
      slot_ = i;
      break;
    }
  }
  // A stop that came between the check before the spawn and now, a key
  // too, would otherwise never reach this child. (With all slots taken, more
  // than 64 runs at once, the child only gets what reaches it directly.)
  if (int ending = g_ending.load(); ending != 0) ::kill(target, ending);
}

void InterruptWatch::Forget(int ended_by, int exit_code) {
  if (slot_ != kNoSlot) g_targets[slot_].store(0);
  slot_ = kNoSlot;
  // An interactive child had the key from the terminal and its exit code is
  // its own business (a shell left after a Ctrl+C at its prompt says 130).
  if (ended_by == 0 && own_group_ && exit_code > 128) ended_by = exit_code - 128;
  // The key reached Vantle and ended the child: the user meant to stop.
  if (terminalKey(ended_by) && (g_received.load() & (1u << signalIndex(ended_by))) != 0) setEnding(ended_by);
}

}  // namespace vantle::engine

#endif
