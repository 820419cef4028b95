/*
 * Makes the scripted answer directly or, once catching is switched on, under the signal handlers
 * of a real run, and refuses to answer when the process is already ending.
 */
#include "engine/interrupt_watch.h"
#include "support/fake_runner.h"

namespace vantle::testing {

engine::Result FakeRunner::watched(Call call) {
  bool catching;
  {
    std::lock_guard lock(mu_);
    // Copied out so that the lock is free again before answer takes it, as the mutex is not
    // recursive.
    catching = catch_signals_;
  }
  if (!catching) return answer(std::move(call));
  engine::InterruptWatch watch;
  if (int ending = engine::EndingSignal(); ending != 0) {
    engine::Result refused;
    refused.Code = -1;
    refused.Err = Error(call.Name + " not started: Vantle is stopping", std::make_shared<engine::Stopping>(ending));
    return refused;
  }
  engine::Result result = answer(std::move(call));
  watch.Forget(result.Signal, result.Code);
  return result;
}

}  // namespace vantle::testing
