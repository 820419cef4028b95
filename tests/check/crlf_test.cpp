/*
 * Follows Windows line endings from detection to repair. The tests cover expand, which turns a
 * list of files, folders and patterns into paths relative to the app folder, hasCRLF, which looks
 * at the start of one file, crlfFindings, which reports on the files found, and crlfFix, which
 * writes the repair commands for a POSIX shell or PowerShell. Because users paste those commands,
 * quoting gets the closest attention, and the last test runs them in a real git checkout.
 */
#include "check/crlf.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/findings_text.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/tree_listing.h"

namespace vantle::check {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// The result is sorted, free of duplicates and relative to the app folder, whatever the order of
// the patterns.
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
  // A link to a file inside the app is listed under its own name. The dangling link and the folder
  // below also end in .sh, but neither is a file that can be read, so both must drop out.
  fs::create_symlink(app.path() / "scripts/a.sh", app.path() / "bin-link.sh");
  fs::create_symlink(app.path() / "nowhere", app.path() / "dangling.sh");
  fs::create_directory(app.path() / "folder.sh");

  // A folder stands for the files directly in it, so deployments/sub/deeper is left out. Unlike in
  // a shell, *.sh matches the hidden file as well. The malformed pattern "[" and the absent names
  // yield nothing instead of failing, and build.sh, matched three times, appears once.
  EXPECT_THAT(expand(app.path(), {"deployments/", "build.sh", "*.sh", "scripts/*.sh", "bin/*.sh", "health-check",
                                  "missing", "[", "build.sh"}),
              ElementsAre(".hidden.sh", "bin-link.sh", "build.sh", "deployments/10-migrate", "health-check",
                          "scripts/a.sh", "zz.sh"));
  EXPECT_THAT(expand(app.path(), {"deployments"}), ElementsAre("deployments/10-migrate"));
  EXPECT_THAT(expand(app.path(), {"scripts/?.sh"}), ElementsAre("scripts/a.sh"));
  EXPECT_THAT(expand(app.path(), {"nothing/*"}), IsEmpty());
}

TEST(Expand, NeverLeavesTheAppFolder) {
  TempDir root;
  // The brackets are deliberate: read as a pattern, shop[1] means shop1, so treating the app's own
  // path as part of the pattern would find shop1/other.sh instead of own.sh.
  const fs::path app = root.path() / "shop[1]";
  root.Write("shop[1]/own.sh", "");
  root.Write("shop[1]/scripts/a.sh", "");
  root.Write("shop1/other.sh", "");
  root.Write("elsewhere/x.sh", "");
  root.Write("elsewhere/deploy/run", "");
  // Relative link targets resolve from the folder holding the link, so both links lead out of the
  // app into its sibling.
  fs::create_symlink("../elsewhere/x.sh", app / "linked.sh");
  fs::create_symlink("../elsewhere/deploy", app / "deployments");

  // linked.sh matches *.sh but is dropped because its target lies outside. The pattern in the
  // folder part finds scripts/a.sh a second time, without a duplicate.
  EXPECT_THAT(expand(app, {"*.sh", "scripts/*.sh", "[a-z]*/a.sh"}), ElementsAre("own.sh", "scripts/a.sh"));
  // Each entry names something that exists, so an empty result means refusal and not a missing
  // file. Absolute paths, "..", and paths through a linked folder are all covered.
  EXPECT_THAT(expand(app, {(root.path() / "elsewhere/x.sh").string(), (root.path() / "elsewhere").string(),
                           (root.path() / "elsewhere/*.sh").string(), "../elsewhere/x.sh", "../shop1/*.sh", "..",
                           "deployments", "deployments/run", "linked.sh"}),
              IsEmpty());
}

TEST(HasCRLF, OnlyTheFirst256KiBCount) {
  TempDir app;
  struct Case {
    std::string name;
    std::string content;
    bool want;
  };
  // The limit cases place the pair around the last scanned byte. With 262144 bytes, 262142 fillers
  // put the line feed at index 262143, just inside; one filler more leaves the carriage return
  // inside and the line feed unread, so nothing is found.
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
  // A file that cannot be opened counts as having no CRLF.
  EXPECT_FALSE(hasCRLF(app.path() / "absent"));
}

// The steps share one folder and build on each other, so their order matters.
TEST(CRLFFindings, OneSeveralNoneAndNoScripts) {
  TempDir app;
  Env env;
  env.Dir = app.str();
  env.GOOS = "linux";
  // Without any matching file there is no finding at all, not even an ok one.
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
  // Switches the fix to PowerShell. Remove-Item gets backslashes while git keeps forward slashes,
  // and deployments/run, having no .sh ending, needs its own attribute line.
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
  // The broken files are still there; they go unreported because "deploy/" matches none of them.
  EXPECT_THAT(crlfFindings(env), IsEmpty());
}

// Both .sh files share one *.sh line and health gets its own. The attribute lines are sorted, but
// the restore lines keep the order of the argument.
TEST(CRLFFix, PatternsSortedOnceEachElsewhere) {
  EXPECT_THAT(crlfFix("darwin", {"scripts/b.sh", "health", "a.sh"}),
              ElementsAre("Fix: tell git to keep Unix line endings for them, then check them out again:",
                          "  echo '*.sh text eol=lf' >> .gitattributes",
                          "  echo 'health text eol=lf' >> .gitattributes", "  git add --renormalize .",
                          "  rm scripts/b.sh && git checkout -- scripts/b.sh", "  rm health && git checkout -- health",
                          "  rm a.sh && git checkout -- a.sh"));
}

TEST(CRLFFix, QuotedForTheShellsTheyArePastedInto) {
  // Each name needs different care. A leading dash becomes ./ for rm, while git is covered by
  // "--". Git reads brackets in a path as a pattern, hence :(literal). A space would end the
  // pattern in .gitattributes, so it is written as [[:space:]].
  EXPECT_THAT(crlfFix("linux", {"we ird.sh", "-rf.sh", "a[1].sh", "deployments/x'; touch PWNED; echo '"}),
              ElementsAre("Fix: tell git to keep Unix line endings for them, then check them out again:",
                          "  echo '*.sh text eol=lf' >> .gitattributes",
                          R"(  echo 'deployments/x'\'';[[:space:]]touch[[:space:]]PWNED;[[:space:]]echo[[:space:]]'\'')"
                          R"( text eol=lf' >> .gitattributes)",
                          "  git add --renormalize .",
                          "  rm 'we ird.sh' && git checkout -- 'we ird.sh'",
                          "  rm ./-rf.sh && git checkout -- -rf.sh",
                          "  rm 'a[1].sh' && git checkout -- ':(literal)a[1].sh'",
                          R"(  rm 'deployments/x'\''; touch PWNED; echo '\''')"
                          R"( && git checkout -- 'deployments/x'\''; touch PWNED; echo '\''')"));
  // PowerShell doubles a single quote inside single quotes, and a $ forces single quotes because
  // double ones would expand it. Brackets need -LiteralPath, since Remove-Item's plain path takes
  // wildcards.
  EXPECT_THAT(crlfFix("windows", {"we ird.sh", "-rf.sh", "a[1].sh", "de$ploy/it's"}),
              ElementsAre("Fix: tell git to keep Unix line endings for them, then check them out again:",
                          "  Add-Content .gitattributes \"*.sh text eol=lf\"",
                          "  Add-Content .gitattributes 'de$ploy/it''s text eol=lf'",
                          "  git add --renormalize .",
                          "  Remove-Item 'we ird.sh'; git checkout -- 'we ird.sh'",
                          "  Remove-Item '-rf.sh'; git checkout -- '-rf.sh'",
                          "  Remove-Item -LiteralPath 'a[1].sh'; git checkout -- ':(literal)a[1].sh'",
                          "  Remove-Item 'de$ploy\\it''s'; git checkout -- 'de$ploy/it''s'"));
}

// Pastes the fix into a real shell in a real git checkout whose scripts have
// hostile names: exactly the named files change, and nothing else runs.
TEST(CRLFFix, PastedIntoAShellChangesExactlyTheNamedFiles) {
  VANTLE_REQUIRE_TOOL("git");
  TempDir app;
  const std::vector<std::string> broken = {"we ird.sh", "-rf.sh", "a[1].sh", "$(touch PWNED2).sh",
                                           "deployments/x'; touch PWNED; echo '", "deployments/tab\there",
                                           "deployments/#hash"};
  for (const std::string& name : broken) app.Write(name, "echo hi\r\n");
  // These are the files a quoting mistake would hit: "we ird.sh" splits into two of them, and
  // a[1].sh as a pattern matches a1.sh. Their Unix endings keep them out of the finding.
  for (const char* decoy : {"we", "ird.sh", "a1.sh", "deployments/x"}) app.Write(decoy, "echo decoy\n");
  const std::string in_app = "cd " + testing::ShellQuote(app.str()) + " && ";
  // The files have to be tracked, as the fix deletes each one and restores it from git. With
  // autocrlf off, git stores the CRLF as written, and the inline identity lets the commit work
  // without a user configuration.
  auto git = testing::RunShell(in_app +
                               "git init -q . && git config core.autocrlf false && git add -A && "
                               "git -c user.name=t -c user.email=t@example.org commit -qm scripts");
  ASSERT_EQ(git.exit_code, 0) << git.err;

  Env env;
  env.Dir = app.str();
  env.GOOS = "linux";
  const std::vector<Finding> found = crlfFindings(env);
  ASSERT_EQ(found.size(), 1u);
  std::string pasted;
  // Starts at 1 because the first entry is the explanatory sentence, not a command.
  for (size_t i = 1; i < found[0].Fix.size(); ++i) pasted += found[0].Fix[i] + "\n";
  const auto before = testing::TreeListing(app.path());
  // With set -e a failing git checkout ends the run with an error, instead of being hidden by a
  // later line that succeeds.
  auto run = testing::RunShell(in_app + "set -e\n" + pasted);
  ASSERT_EQ(run.exit_code, 0) << pasted << run.err;

  EXPECT_FALSE(fs::exists(app.path() / "PWNED"));
  EXPECT_FALSE(fs::exists(app.path() / "PWNED2"));
  auto after = testing::TreeListing(app.path());
  for (const std::string& name : broken) {
    EXPECT_EQ(app.Read(name), "echo hi\n") << name;
    after.erase(name);
  }
  auto unchanged = before;
  for (const std::string& name : broken) unchanged.erase(name);
  // The fix creates .gitattributes, so it is missing from the earlier listing. Git's own folder is
  // left out of the comparison because adding and checking out rewrite its contents.
  after.erase(".gitattributes");
  EXPECT_EQ(testing::Without(after, ".git"), testing::Without(unchanged, ".git"));
}

}  // namespace
}  // namespace vantle::check
