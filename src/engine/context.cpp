/*
 * Implements a stop signal that its holders poll: it ends through a cancel flag or a passed
 * deadline, and nothing is woken when that happens. Background carries no state at all, which is
 * why it can never end.
 */
#include "engine/context.h"

namespace vantle::engine {

Context Context::Background() { return Context(nullptr); }

Context Context::WithCancel() { return Context(std::make_shared<State>()); }

Context Context::WithDeadline(Clock::time_point deadline) {
  auto state = std::make_shared<State>();
  // Set before any copy exists and not changed afterwards, so threads may read it without a lock;
  // only the flag needs to be atomic.
  state->deadline = deadline;
  return Context(std::move(state));
}

Context Context::WithTimeout(Clock::duration timeout) { return WithDeadline(Clock::now() + timeout); }

void Context::Cancel() const {
  if (state_) state_->cancelled.store(true);
}

bool Context::Done() const {
  if (!state_) return false;
  if (state_->cancelled.load()) return true;
  return state_->deadline && Clock::now() >= *state_->deadline;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

}  // namespace vantle::engine
