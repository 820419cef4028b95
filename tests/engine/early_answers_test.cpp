/*
 * Checks that command answers requested early through Start are handed out by Take only for the
 * same directory, program and arguments, and only once. The first test repeats this in both query
 * modes with scripted answers. The others use a runner that blocks until its context ends, so that
 * cancellation and deadlines become observable.
 */
#include "engine/early_answers.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"

namespace vantle::engine {
namespace {

using testing::Answer;
using testing::FakeRunner;
using ::testing::UnorderedElementsAre;

TEST(EarlyAnswers, EachAnswerServesExactlyItsOwnCallOnce) {
  for (Queries how : {Queries::Overlapped, Queries::OneAfterAnother}) {
    FakeRunner runner;
    runner.On("docker ps -q", Answer("c0ffee\n"));
    runner.On("docker image inspect x", Answer("", "no such image\n", 1));
    EarlyAnswers early(runner, how);
    early.Start(Context::Background(), "/app", "docker", {"ps", "-q"});
    early.Start(Context::Background(), "/app", "docker", {"image", "inspect", "x"});

    // Each miss differs from a started call in one part: directory, program or arguments. They run
    // before the matching Take, so they also show that a miss does not use up the answer.
    EXPECT_FALSE(early.Take("/elsewhere", "docker", {"ps", "-q"}));
    EXPECT_FALSE(early.Take("/app", "podman", {"ps", "-q"}));
    EXPECT_FALSE(early.Take("/app", "docker", {"ps"}));
    auto ps = early.Take("/app", "docker", {"ps", "-q"});
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps->Stdout, "c0ffee\n");
    EXPECT_FALSE(early.Take("/app", "docker", {"ps", "-q"}));  // taken once
    // A failed command still counts as an answer: exit code 1 and its stderr come back through
    // Take.
    auto inspect = early.Take("/app", "docker", {"image", "inspect", "x"});
    ASSERT_TRUE(inspect);
    EXPECT_EQ(inspect->Code, 1);
    EXPECT_EQ(inspect->Stderr, "no such image\n");
    // Order is left open because overlapped queries may reach the runner in either order. Exactly
    // two lines also proves the misses ran nothing.
    EXPECT_THAT(runner.Lines(), UnorderedElementsAre("docker ps -q", "docker image inspect x"));
    for (const auto& call : runner.Calls()) EXPECT_EQ(call.Dir, "/app");
  }
}

// A runner whose one program runs until its context ends, as a hung engine
// query would.
class HangingRunner : public FakeRunner {
 public:
  // Atomic because Output may run on a different thread from the test that reads it.
  std::atomic<bool> ended{false};
  Result Output(const Context& ctx, std::string_view, std::string_view, const std::vector<std::string>&) override {
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ended = true;
    return Answer("", "killed\n", -1);
  }
};

TEST(EarlyAnswers, WhatNobodyTookIsCancelledAndWaitedFor) {
  HangingRunner runner;
  {
    // The inner scope destroys early while runner is still alive, so ended can be read afterwards.
    // It is true only if the destructor cancelled the query and waited for Output.
    EarlyAnswers early(runner, Queries::Overlapped);
    early.Start(Context::Background(), "", "docker", {"ps"});
  }
  EXPECT_TRUE(runner.ended);

  // One after another, a query nobody takes never runs.
  FakeRunner lazy;
  {
    EarlyAnswers early(lazy, Queries::OneAfterAnother);
    early.Start(Context::Background(), "", "docker", {"ps"});
  }
  EXPECT_TRUE(lazy.Lines().empty());
}

TEST(EarlyAnswers, KeepsTheCallersDeadline) {
  HangingRunner runner;
  EarlyAnswers early(runner, Queries::Overlapped);
  // The 20 ms timeout is what ends the query here; if Start dropped it, Take would wait on a
  // runner that never returns.
  early.Start(Context::WithTimeout(std::chrono::milliseconds(20)), "", "docker", {"ps"});
  auto answer = early.Take("", "docker", {"ps"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Stderr, "killed\n");
}

}  // namespace
}  // namespace vantle::engine
