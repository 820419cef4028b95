#pragma once

// Runs the real outside tools (haproxy, php, shellcheck, bash) for the asset
// tests. Header-only: the test build compiles only *_test.cpp files here.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace vantle::assets_test {

// What a finished tool run left behind.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The asset file at a slash-separated name below assets/.
inline std::filesystem::path AssetPath(std::string_view name) {
  return std::filesystem::path(VANTLE_SOURCE_DIR) / "assets" / name;
}

// A file of tests/assets/.
inline std::filesystem::path TestFile(std::string_view name) {
  return std::filesystem::path(VANTLE_SOURCE_DIR) / "tests" / "assets" / name;
}

// The text as one word for /bin/sh, whatever it holds.
inline std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a /bin/sh command line with standard input from /dev/null and
// collects its standard output, standard error and exit code.
inline ToolRun RunShell(const std::string& command) {
  vantle::testing::TempDir capture;
  const std::string out = (capture.path() / "out").string();
  const std::string err = (capture.path() / "err").string();
  const std::string line = "( " + command + " ) </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  const int status = std::system(line.c_str());
  ToolRun run;
  run.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  run.out = vantle::testing::ReadFile(out);
  run.err = vantle::testing::ReadFile(err);
  return run;
}

// Whether a program is on the search path.
inline bool HaveTool(std::string_view program) {
  return RunShell("command -v " + ShellQuote(program)).exit_code == 0;
}

}  // namespace vantle::assets_test

// Stops a test whose tool is missing with a hint instead of a puzzling
// failure further down (scripts/install-deps.sh installs every one of them).
#define VANTLE_REQUIRE_TOOL(program)                                               \
  do {                                                                             \
    if (!::vantle::assets_test::HaveTool(program)) {                               \
      FAIL() << (program) << " is not installed; run scripts/install-deps.sh";     \
    }                                                                              \
  } while (false)
