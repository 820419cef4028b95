#include "support/fake_runner.h"

namespace vantle::testing {

// No signals on Windows: the answer is made as it is asked for.
engine::Result FakeRunner::watched(Call call) { return answer(std::move(call)); }

}  // namespace vantle::testing
