#include "cli/end_like_child.h"

namespace vantle::cli {

// Windows has no signal to raise; the exit code says it instead: a Ctrl+C
// ends a console program with STATUS_CONTROL_C_EXIT, which the shell shows
// as an interrupt.
int endLikeChild(int signal) {
  constexpr int kSigInt = 2;
  if (signal == kSigInt) return static_cast<int>(0xC000013AUL);
  return 128 + signal;
}

}  // namespace vantle::cli
