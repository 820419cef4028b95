#pragma once

// Runs the real outside tools (haproxy, php, shellcheck, bash) for the asset
// tests. Header-only: the test build compiles only *_test.cpp files here.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace vantle::assets_test {

using vantle::testing::HaveTool;
using vantle::testing::RunShell;
using vantle::testing::ShellQuote;
using vantle::testing::ToolRun;

// The asset file at a slash-separated name below assets/.
inline std::filesystem::path AssetPath(std::string_view name) {
  return std::filesystem::path(VANTLE_SOURCE_DIR) / "assets" / name;
}

// A file of tests/assets/.
inline std::filesystem::path TestFile(std::string_view name) {
  return std::filesystem::path(VANTLE_SOURCE_DIR) / "tests" / "assets" / name;
}

}  // namespace vantle::assets_test
