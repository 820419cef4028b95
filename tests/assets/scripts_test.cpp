// The shell scripts among the assets, checked by shellcheck.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/tool.h"
#include "support/temp_dir.h"

namespace vantle::assets_test {
namespace {

TEST(Shellcheck, ScriptsPass) {
  VANTLE_REQUIRE_TOOL("shellcheck");
  for (const char* name : {"stack/cron-start.sh", "fallback/morvale-apache-entrypoint", "fallback/morvale-deploy"}) {
    const ToolRun run = RunShell("shellcheck " + ShellQuote(AssetPath(name).string()));
    EXPECT_EQ(run.exit_code, 0) << name << "\n" << run.out << run.err;
  }
}

// Each RUN instruction of a Dockerfile in shell form, with its continuation
// lines and without the comment lines the builder drops.
std::vector<std::string> RunInstructions(const std::string& dockerfile) {
  std::vector<std::string> runs;
  std::istringstream in(dockerfile);
  std::string current;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      if (line.rfind("RUN ", 0) != 0) continue;
      inside = true;
      line = line.substr(4);
    } else if (line.find_first_not_of(" \t") != std::string::npos &&
               line[line.find_first_not_of(" \t")] == '#') {
      continue;  // the builder drops comment lines inside an instruction
    }
    // Kept with its backslash: the shell joins the lines as the builder does.
    if (!line.empty() && line.back() == '\\') {
      current += line + "\n";
      continue;
    }
    runs.push_back(current + line + "\n");
    current.clear();
    inside = false;
  }
  return runs;
}

// The fallback image cannot be built here (no registry), but its shell steps
// can be checked: each RUN runs under /bin/sh in the PHP image.
TEST(Shellcheck, FallbackDockerfileRunSteps) {
  VANTLE_REQUIRE_TOOL("shellcheck");
  const std::vector<std::string> runs = RunInstructions(vantle::testing::ReadFile(AssetPath("fallback/Dockerfile")));
  ASSERT_FALSE(runs.empty());
  vantle::testing::TempDir dir;
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto script = dir.Write("run" + std::to_string(i) + ".sh", "#!/bin/sh\n" + runs[i]);
    const ToolRun run = RunShell("shellcheck " + ShellQuote(script.string()));
    EXPECT_EQ(run.exit_code, 0) << "RUN " << runs[i] << run.out << run.err;
  }
}

}  // namespace
}  // namespace vantle::assets_test
