#pragma once

// Runs real outside tools (docker, haproxy, php, shellcheck, bash) from tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantle::testing {

// What a finished tool run left behind.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The text as one word for /bin/sh, whatever it holds.
std::string ShellQuote(std::string_view text);

// Runs a /bin/sh command line with standard input from /dev/null and
// collects its standard output, standard error and exit code.
ToolRun RunShell(const std::string& command);

// Whether a program is on the search path.
bool HaveTool(std::string_view program);

}  // namespace vantle::testing

// Stops a test whose tool is missing with a hint instead of a puzzling
// failure further down (scripts/install-deps.sh installs every one of them).
#define VANTLE_REQUIRE_TOOL(program)                                           \
  do {                                                                         \
    if (!::vantle::testing::HaveTool(program)) {                               \
      FAIL() << (program) << " is not installed; run scripts/install-deps.sh"; \
    }                                                                          \
  } while (false)
