#include "check/crlf.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/findings_text.h"
#include "support/temp_dir.h"

namespace vantle::check {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

TEST(Expand, FilesFoldersPatternsLinks) {
  TempDir app;
  app.Write("build.sh", "");
  app.Write("zz.sh", "");
  app.Write(".hidden.sh", "");
  app.Write("deployments/10-migrate", "");
  app.Write("deployments/sub/deeper", "");
  app.Write("scripts/a.sh", "");
  app.Write("scripts/b.txt", "");
  app.Write("health-check", "");
  fs::create_symlink(app.path() / "scripts/a.sh", app.path() / "bin-link.sh");
  fs::create_symlink(app.path() / "nowhere", app.path() / "dangling.sh");
  fs::create_directory(app.path() / "folder.sh");

  EXPECT_THAT(expand(app.path(), {"deployments/", "build.sh", "*.sh", "scripts/*.sh", "bin/*.sh", "health-check",
                                  "missing", "[", "build.sh"}),
              ElementsAre(".hidden.sh", "bin-link.sh", "build.sh", "deployments/10-migrate", "health-check",
                          "scripts/a.sh", "zz.sh"));
  EXPECT_THAT(expand(app.path(), {"deployments"}), ElementsAre("deployments/10-migrate"));
  EXPECT_THAT(expand(app.path(), {"scripts/?.sh"}), ElementsAre("scripts/a.sh"));
  EXPECT_THAT(expand(app.path(), {"nothing/*"}), IsEmpty());
}

TEST(HasCRLF, OnlyTheFirst256KiBCount) {
  TempDir app;
  struct Case {
    std::string name;
    std::string content;
    bool want;
  };
  const std::vector<Case> cases = {
      {"unix", "#!/bin/sh\necho hi\n", false},
      {"windows", "#!/bin/sh\r\necho hi\r\n", true},
      {"lone carriage return", "a\rb\n", false},
      {"pair at the limit", std::string(kCRLFScanBytes - 2, 'x') + "\r\n", true},
      {"pair split by the limit", std::string(kCRLFScanBytes - 1, 'x') + "\r\n", false},
      {"pair past the limit", std::string(kCRLFScanBytes, 'x') + "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasCRLF(app.Write("f", c.content)), c.want);
  }
  EXPECT_FALSE(hasCRLF(app.path() / "absent"));
}

TEST(CRLFFindings, OneSeveralNoneAndNoScripts) {
  TempDir app;
  Env env;
  env.Dir = app.str();
  env.GOOS = "linux";
  EXPECT_THAT(crlfFindings(env), IsEmpty());

  app.Write("deployments/run", "echo\n");
  EXPECT_THAT(Texts(crlfFindings(env)),
              ElementsAre("files.crlf [ok] No Windows line endings in the files Morvale runs."));

  app.Write("build.sh", "echo\r\n");
  EXPECT_THAT(Texts(crlfFindings(env)),
              ElementsAre("files.crlf [fail] build.sh has Windows line endings (CRLF); Morvale's shell cannot run it.\n"
                          "Fix: tell git to keep Unix line endings for them, then check them out again:\n"
                          "  echo '*.sh text eol=lf' >> .gitattributes\n"
                          "  git add --renormalize .\n"
                          "  rm build.sh && git checkout -- build.sh"));

  app.Write("scripts/a.sh", "echo\r\n");
  app.Write("deployments/run", "echo\r\n");
  env.GOOS = "windows";
  EXPECT_THAT(Texts(crlfFindings(env)),
              ElementsAre("files.crlf [fail] These files Morvale runs have Windows line endings (CRLF), which its "
                          "shell cannot run: build.sh, deployments/run, scripts/a.sh.\n"
                          "Fix: tell git to keep Unix line endings for them, then check them out again:\n"
                          "  Add-Content .gitattributes \"*.sh text eol=lf\"\n"
                          "  Add-Content .gitattributes \"deployments/run text eol=lf\"\n"
                          "  git add --renormalize .\n"
                          "  Remove-Item build.sh; git checkout -- build.sh\n"
                          "  Remove-Item deployments\\run; git checkout -- deployments/run\n"
                          "  Remove-Item scripts\\a.sh; git checkout -- scripts/a.sh"));

  // The settings' own list replaces the default one.
  env.MorvaleFiles = {"deploy/"};
  EXPECT_THAT(crlfFindings(env), IsEmpty());
}

TEST(CRLFFix, PatternsSortedOnceEachElsewhere) {
  EXPECT_THAT(crlfFix("darwin", {"scripts/b.sh", "health", "a.sh"}),
              ElementsAre("Fix: tell git to keep Unix line endings for them, then check them out again:",
                          "  echo '*.sh text eol=lf' >> .gitattributes",
                          "  echo 'health text eol=lf' >> .gitattributes", "  git add --renormalize .",
                          "  rm scripts/b.sh && git checkout -- scripts/b.sh", "  rm health && git checkout -- health",
                          "  rm a.sh && git checkout -- a.sh"));
}

}  // namespace
}  // namespace vantle::check
