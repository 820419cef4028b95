/*
 * Compares the argument lists built for engine and git commands with the exact lists expected,
 * word by word and in order. The builders run nothing, so no engine is needed here.
 */
#include "engine/command_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantle::engine {
namespace {

using ::testing::ElementsAre;

// An Info with an empty Binary, as when no engine was found, still gives a program name: docker.
TEST(CommandLines, EngineProgramFallsBackToDocker) {
  struct Case {
    std::string binary, want;
  } cases[] = {{"podman", "podman"}, {"docker", "docker"}, {"", "docker"}};
  for (const auto& c : cases) {
    Info info;
    info.Binary = c.binary;
    EXPECT_EQ(EngineProgram(info), c.want) << c.binary;
  }
}

TEST(CommandLines, ArgumentsKeepValuesWhole) {
  EXPECT_THAT(ImageIDArgs("morvale/php-apache:8.5r3"),
              ElementsAre("image", "inspect", "--format", "{{.Id}}", "morvale/php-apache:8.5r3"));
  EXPECT_THAT(ImageIDArchArgs("morvale/php-apache:8.5r3"),
              ElementsAre("image", "inspect", "--format", "{{.Id}}|{{.Architecture}}", "morvale/php-apache:8.5r3"));
  // The path holds a space and must stay a single argument, with no quotes added, since the list
  // is not meant for a shell to split.
  EXPECT_THAT(LoadArgs("/cache/a b.tar"), ElementsAre("load", "-i", "/cache/a b.tar"));
  EXPECT_THAT(ProjectContainersArgs("vantle-shop"),
              ElementsAre("ps", "-q", "--filter", "label=com.docker.compose.project=vantle-shop"));
  EXPECT_THAT(BuildArgs("vantle-local/shop:app", "morvale/php-apache:8.5r3", ".vantle"),
              ElementsAre("build", "-t", "vantle-local/shop:app", "--build-arg",
                          "PHP_IMAGE=morvale/php-apache:8.5r3", ".vantle"));
  EXPECT_THAT(GitEnv(), ElementsAre("GIT_TERMINAL_PROMPT=0", "GIT_LFS_SKIP_SMUDGE=0"));
}

}  // namespace
}  // namespace vantle::engine
