/*
 * Gives a fixed answer, as a program built for POSIX does not run under Wine.
 */
#include "support/wine.h"

namespace vantle::testing {

bool UnderWine() { return false; }

}  // namespace vantle::testing
