/*
 * Checks FakeRunner, which answers command lines from prepared replies and records each run, so
 * other tests need no real programs. On ties a pattern to an answer or a failure, and Output and
 * Stream match it against the program and its arguments joined by blanks. Install matters to
 * LookPath; a run can be answered without it.
 */
#include "support/fake_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantle::testing {
namespace {

using ::testing::ElementsAre;

TEST(FakeRunner, PatternsMatchWholeLinesOrWordPrefixes) {
  // The final star stands for any number of whole words, including none: "docker ps *" matches
  // "docker ps" but not "docker psx". Without a star the whole line must be equal.
  struct Case {
    std::string pattern, line;
    bool want;
  } cases[] = {
      {"docker ps -q", "docker ps -q", true},
      {"docker ps", "docker ps -q", false},
      {"docker ps *", "docker ps -q", true},
      {"docker ps *", "docker ps", true},
      {"docker ps *", "docker psx", false},
      {"docker *", "podman ps", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FakeRunner::Matches(c.pattern, c.line), c.want) << c.pattern << " / " << c.line;
}

TEST(FakeRunner, AnswersInTurnAndRecordsRuns) {
  FakeRunner run;
  run.Install("docker").Install("git", "/opt/git");
  run.On("docker *", Answer("any\n"));
  // "docker *" matches this line too, yet the line gets its own answers in turn: code 1 first,
  // then "abc", which is repeated for the third run.
  run.On("docker ps -q", Answer("", "", 1)).On("docker ps -q", Answer("abc\n"));
  const auto ctx = engine::Context::Background();

  EXPECT_EQ(run.Output(ctx, "/app", "docker", {"ps", "-q"}).Code, 1);
  EXPECT_EQ(run.Output(ctx, "", "docker", {"ps", "-q"}).Stdout, "abc\n");
  EXPECT_EQ(run.Output(ctx, "", "docker", {"ps", "-q"}).Stdout, "abc\n");
  EXPECT_EQ(run.Output(ctx, "", "docker", {"info"}).Stdout, "any\n");
  auto missing = run.Output(ctx, "", "podman", {"info"});
  EXPECT_EQ(missing.Code, -1);
  ASSERT_TRUE(missing.Err.has_value());
  EXPECT_EQ(missing.Err->message(), "fake runner: no answer for podman info");

  // The run without an answer is recorded as well.
  EXPECT_THAT(run.Lines(), ElementsAre("docker ps -q", "docker ps -q", "docker ps -q", "docker info", "podman info"));
  EXPECT_EQ(run.Calls()[0].Dir, "/app");
  EXPECT_TRUE(run.Ran("docker *"));
  EXPECT_FALSE(run.Ran("git *"));

  EXPECT_EQ(*run.LookPath("git"), "/opt/git");
  EXPECT_EQ(*run.LookPath("docker"), "/usr/bin/docker");
  auto absent = run.LookPath("podman");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), R"(cannot run "podman": it is in no folder of the search path (PATH))");
  // Lookups are kept apart from runs, in order, including the one that failed.
  EXPECT_THAT(run.Looked(), ElementsAre("git", "docker", "podman"));
}

TEST(FakeRunner, StreamWritesTheAnswerAndRecordsInput) {
  FakeRunner run;
  run.On("docker compose logs", Answer("out\n", "err\n", 3));
  run.On("git clone", RunFailure("cannot run \"git\": it is in no folder of the search path (PATH)"));
  io::StringWriter out, err;
  io::StringReader in("typed");
  engine::Stream s;
  s.Dir = "/app";
  s.Env = {"A=1"};
  s.Stdin = &in;
  s.Stdout = &out;
  s.Stderr = &err;
  auto code = run.Stream(engine::Context::Background(), s, "docker", {"compose", "logs"});
  ASSERT_TRUE(code.has_value());
  // A non-zero code is a value, not an error; only a RunFailure gives an error.
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(out.str(), "out\n");
  EXPECT_EQ(err.str(), "err\n");
  auto call = run.Calls().at(0);
  EXPECT_TRUE(call.Streamed);
  // The fake reads the given input to record it.
  EXPECT_EQ(call.Stdin, "typed");
  EXPECT_THAT(call.Env, ElementsAre("A=1"));

  auto failed = run.Stream(engine::Context::Background(), engine::Stream{}, "git", {"clone"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), R"(cannot run "git": it is in no folder of the search path (PATH))");
}

}  // namespace
}  // namespace vantle::testing
