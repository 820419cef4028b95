#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace vantle::engine {

// Says when a running outside program must be given up: after Cancel, or once
// a deadline has passed. Copies share one state, so a copy handed to the
// runner sees a Cancel made through the original (from any thread).
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The context that never ends; what every command runs under.
  static Context Background();
  // A context that ends when Cancel is called.
  static Context WithCancel();
  // A context that ends at deadline, or earlier through Cancel.
  static Context WithDeadline(Clock::time_point deadline);
  static Context WithTimeout(Clock::duration timeout);

  // Ends the context; later calls change nothing. No effect on Background.
  void Cancel() const;
  // Whether the context has ended.
  bool Done() const;
  // Whether the context can end at all (false only for Background).
  bool CanEnd() const { return state_ != nullptr; }
  // The deadline, when one was set.
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::optional<Clock::time_point> deadline;
  };
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace vantle::engine
