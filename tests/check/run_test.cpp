/*
 * Exercises the counting, running and JSON output of a check without a real container engine. A
 * FakeRunner answers the commands and a TempDir holds the app; both reach check::Run through Env,
 * so they must outlive the call. Findings are compared as one ordered list of texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/check.h"
#include "check/findings_text.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/temp_dir.h"

namespace vantle::check {
namespace {

using ::testing::ElementsAre;
using testing::FakeRunner;
using testing::TempDir;

TEST(Count, InfoCountsNowhere) {
  const std::vector<Finding> findings = {
      {"a", Status::OK, "", {}}, {"b", Status::Info, "", {}}, {"c", Status::Warn, "", {}}, {"d", Status::Fail, "", {}}};
  ReportCounts counts = Count(findings);
  EXPECT_EQ(counts.OK, 1);
  EXPECT_EQ(counts.Warn, 1);
  EXPECT_EQ(counts.Fail, 1);
  EXPECT_FALSE(counts.Pass);
  // A Warn and an Info together still pass, so it was the Fail above that turned Pass false.
  EXPECT_TRUE(Count({{"a", Status::Warn, "", {}}, {"b", Status::Info, "", {}}}).Pass);
}

TEST(Run, OrderHooksAndCounts) {
  TempDir app;
  app.Write("build.sh", "echo\n");
  FakeRunner runner;
  testing::ScriptStoppedDocker(runner);
  Env env;
  env.Runner = &runner;
  env.Dir = app.str();
  env.GOOS = "linux";
  std::vector<std::string> seen;
  // The test leaves BinfmtDir unset, so the path expected in seen is a default already in place
  // when the hooks are called.
  env.Extra.push_back([&](const engine::Context&, const Env& given, const engine::Info& info) {
    seen.push_back(given.BinfmtDir + " " + info.Binary);
    return std::vector<Finding>{{"first", Status::Warn, "one", {}}, {"first", Status::Info, "two", {}}};
  });
  // A hook with nothing to report must leave no trace between its neighbours' findings.
  env.Extra.push_back([](const engine::Context&, const Env&, const engine::Info&) { return std::vector<Finding>{}; });
  env.Extra.push_back([](const engine::Context&, const Env&, const engine::Info&) {
    return std::vector<Finding>{{"last", Status::OK, "three", {}}};
  });

  Report report = check::Run(engine::Context::Background(), env);
  EXPECT_EQ(report.Dir, app.str());
  EXPECT_FALSE(report.Engine.Running);
  EXPECT_THAT(seen, ElementsAre("/proc/sys/fs/binfmt_misc docker"));
  // A stopped engine: no architecture finding between the engine and the scripts.
  EXPECT_THAT(Texts(report.Findings),
              ElementsAre("engine.running [fail] The container engine is installed but not running.\n"
                          "Fix: start the Docker service: sudo systemctl start docker",
                          "files.crlf [ok] No Windows line endings in the files Morvale runs.", "first [warn] one",
                          "first [info] two", "last [ok] three"));
  // OK counts files.crlf and last, Warn the hook's one, Fail engine.running; the Info finding two
  // is listed but not counted.
  EXPECT_EQ(report.Summary.OK, 2);
  EXPECT_EQ(report.Summary.Warn, 1);
  EXPECT_EQ(report.Summary.Fail, 1);
  EXPECT_FALSE(report.Summary.Pass);
}

TEST(ToJSON, ReportShape) {
  Report report;
  report.Dir = "/work/app";
  report.Engine.Choice = "auto";
  report.Findings = {{"engine.installed", Status::Fail, "None.", {"Fix: install."}},
                     {"files.crlf", Status::OK, "Fine.", {}}};
  report.Summary = {1, 0, 1, false};
  // Comparing the dumped text pins the key order too, and shows that a finding with an empty Fix
  // gets no fix key.
  EXPECT_EQ(ToJSON(report).dump(),
            R"({"dir":"/work/app","engine":{"binary":"","running":false,"choice":"auto"},)"
            R"("findings":[{"id":"engine.installed","status":"fail","title":"None.","fix":["Fix: install."]},)"
            R"({"id":"files.crlf","status":"ok","title":"Fine."}],"summary":{"ok":1,"warn":0,"fail":1,"pass":false}})");
}

}  // namespace
}  // namespace vantle::check
