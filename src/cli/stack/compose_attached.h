#pragma once

#include <string>
#include <vector>

#include "cli/stack/stack_run.h"
#include "error/error.h"
#include "io/writer.h"

namespace vantle::cli {

// Runs compose with the App's own standard output and standard error, kept
// apart, and with in as standard input (none when null): the way logs and
// shell hand the console to compose. Only the engine's compose environment
// is added. Gives the exit code, or the runner's error when compose did not
// start.
Result<int> composeAttached(const stackRun& s, io::Reader* in, const std::vector<std::string>& args);

// Prints the runner's error after "vantle: " and gives 2; the end of an
// attached run that did not start.
int attachedFailure(const App& a, const Error& err);

}  // namespace vantle::cli
