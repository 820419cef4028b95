// Completion: what `vantle __complete` answers, and what real shells offer
// with the completion scripts that Vantle's packages install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_runner.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::Contains;
using ::testing::HasSubstr;

// The cron names here come back as cron:schedule and cron:reports in the bash, fish and zsh tests
// too, so a change has to be made there as well.
constexpr const char* kSettings = R"({
  "version": 1,
  "name": "shop",
  "cron": [
    {"name": "schedule", "schedule": "* * * * *", "command": "php artisan schedule:run"},
    {"name": "reports", "schedule": "0 3 * * *", "command": "php artisan reports"}
  ]
})";

// The values (before any tab) that __complete printed, one per line.
std::vector<std::string> Values(const std::string& out) {
  // A newline at the end adds no value, and a last line without one still counts. Empty lines are
  // kept, so a stray blank line fails the comparisons: "a\n\nb" gives "a", "" and "b".
  std::vector<std::string> values;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    values.push_back(line.substr(0, line.find('\t')));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

class CompleteTest : public ::testing::Test {
 protected:
  CompleteTest() : t(app.str()) {
    app.Write("vantle.json", kSettings);
    // Docker and git are there: nothing but an engine query would start them.
    runner.Install("docker").Install("podman").Install("git");
    t.app.Runner = &runner;
  }

  // The values offered for the last word, typed after the others.
  std::vector<std::string> Offered(std::vector<std::string> before, const std::string& current) {
    // The streams keep growing over the calls of one test, so the lengths before the run mark
    // where this run's output begins.
    const size_t out_start = t.out.str().size();
    const size_t err_start = t.err.str().size();
    // Offered({"logs"}, "cron:r") runs __complete logs =cron:r. With the = in front, an empty last
    // word still arrives as a word, and one such as --w does not look like an option of __complete
    // itself.
    before.insert(before.begin(), "__complete");
    before.push_back("=" + current);
    // EXPECT, since ASSERT needs a function that returns void. A call of Offered thus also checks
    // for exit code 0 and an empty error stream.
    EXPECT_EQ(t.Run(before), 0);
    EXPECT_EQ(t.err.str().substr(err_start), "");
    return Values(t.out.str().substr(out_start));
  }

  testing::TempDir app;
  testing::TestApp t;
  testing::FakeRunner runner;
};

TEST_F(CompleteTest, CommandsAndTheirOptions) {
  struct Case {
    std::vector<std::string> before;
    std::string current;
    std::vector<std::string> want;
  };
  // The order counts, as whole vectors are compared: "s" must give status before shell. A value
  // typed after = comes back with its option in front (--mode=mount), while one typed as a word of
  // its own comes back bare (bake).
  const std::vector<Case> cases = {
      {{}, "lo", {"logs"}},
      {{}, "s", {"status", "shell"}},
      {{"--plain"}, "ve", {"version"}},
      {{"help"}, "i", {"init", "image"}},
      {{"up"}, "--", {"--fallback", "--verbose", "--wait"}},
      {{"up"}, "--w", {"--wait"}},
      {{"logs"}, "-", {"--apache", "-f", "--tail"}},
      {{"logs", "app"}, "--t", {"--tail"}},
      {{"check"}, "-", {"--json"}},
      {{"down"}, "--", {"--volumes"}},
      {{"image"}, "", {"list", "get", "verify"}},
      {{"image", "get"}, "--f", {"--file", "--force"}},
      {{"image", "ls"}, "-", {"--json"}},
      {{"init"}, "--mode=", {"--mode=mount", "--mode=bake"}},
      {{"init", "--mode"}, "b", {"bake"}},
      {{"init", "--sign-in"}, "", {"none", "fake", "cas"}},
      {{"shell", "--user"}, "p", {"prisoner"}},
      {{"init"}, "--from", {"--from-drovik"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Offered(c.before, c.current), c.want) << ::testing::PrintToString(c.before) << " " << c.current;
  }
}

TEST_F(CompleteTest, LogsOffersTheServicesAndTheCronEntriesOfTheApp) {
  EXPECT_THAT(Offered({"logs"}, ""), ElementsAre("app", "mysql", "proxy", "cron:schedule", "cron:reports"));
  EXPECT_THAT(Offered({"logs", "-f"}, "cron:r"), ElementsAre("cron:reports"));
  // The 5 is taken as the value of --tail, so m is still the first argument and may complete to a
  // service.
  EXPECT_THAT(Offered({"logs", "--tail", "5"}, "m"), ElementsAre("mysql"));
  // A value of --tail is no service; a second service is not offered.
  EXPECT_THAT(Offered({"logs", "--tail"}, ""), IsEmpty());
  EXPECT_THAT(Offered({"logs", "app"}, ""), IsEmpty());
}

TEST_F(CompleteTest, TheFolderOfDashCNamesTheAppWhoseCronEntriesAreOffered) {
  testing::TempDir other;
  other.Write("sub/vantle.json", R"({"version": 1, "name": "other", "cron": [
      {"name": "nightly", "schedule": "0 1 * * *", "command": "true"}]})");
  // The relative folder in -C and --dir starts from here: sub leads to other/sub/vantle.json,
  // whose one entry is nightly. The fixture's own app has no such entry, so an answer from the
  // wrong folder shows.
  t.app.Dir = other.str();
  EXPECT_THAT(Offered({"-C", "sub", "logs"}, "cron:"), ElementsAre("cron:nightly"));
  EXPECT_THAT(Offered({"--dir=sub", "logs"}, "cron:"), ElementsAre("cron:nightly"));
  // No settings file, or a broken one: the services alone.
  EXPECT_THAT(Offered({"logs"}, ""), ElementsAre("app", "mysql", "proxy"));
  other.Write("vantle.json", "{ not json");
  EXPECT_THAT(Offered({"logs"}, ""), ElementsAre("app", "mysql", "proxy"));
}

TEST_F(CompleteTest, ImageTagsComeFromTheCatalog) {
  std::vector<std::string> tags = Offered({"image", "get"}, "");
  // Stops here on an empty list, because the comparisons below would hold between two empty lists
  // as well.
  ASSERT_THAT(tags, Not(IsEmpty()));
  EXPECT_THAT(tags, Contains("morvale/php-apache:8.5r3"));
  EXPECT_EQ(Offered({"image", "verify"}, ""), tags);
  EXPECT_EQ(Offered({"init", "--image"}, ""), tags);
  EXPECT_THAT(Offered({"image", "get", "morvale/php-apache:8.5r3"}, ""), IsEmpty());
}

TEST_F(CompleteTest, FoldersAndFilesAreLeftToTheShell) {
  // A single marker takes the place of the values, whatever has been typed so far: --file=x gives
  // the same :files as an empty word.
  EXPECT_THAT(Offered({"-C"}, ""), ElementsAre(":dirs"));
  EXPECT_THAT(Offered({}, "--dir="), ElementsAre(":dirs"));
  EXPECT_THAT(Offered({"image", "get", "--file"}, ""), ElementsAre(":files"));
  EXPECT_THAT(Offered({"image", "verify"}, "--file=x"), ElementsAre(":files"));
}

TEST_F(CompleteTest, WhatIsNoCommandOrNoOptionGetsNothingAndNoError) {
  EXPECT_THAT(Offered({"frobnicate"}, ""), IsEmpty());
  EXPECT_THAT(Offered({"frobnicate"}, "--"), IsEmpty());
  EXPECT_THAT(Offered({"Check"}, "-"), IsEmpty());
  EXPECT_THAT(Offered({"image", "push"}, ""), IsEmpty());
  EXPECT_THAT(Offered({"up"}, "--nope="), IsEmpty());
  EXPECT_THAT(Offered({"version"}, ""), IsEmpty());
  // After "--" and after shell's command, dashes belong to the arguments.
  EXPECT_THAT(Offered({"logs", "--"}, "-"), IsEmpty());
  EXPECT_THAT(Offered({"shell", "ls"}, "-"), IsEmpty());
}

TEST_F(CompleteTest, NeverRunsAnOutsideProgram) {
  for (const char* command : {"check", "init", "up", "status", "logs", "test", "shell", "down", "version"}) {
    Offered({command}, "-");
  }
  Offered({"image", "get"}, "");
  Offered({"logs"}, "");
  Offered({"-C", "."}, "");
  EXPECT_THAT(runner.Lines(), IsEmpty());
  EXPECT_THAT(runner.Looked(), IsEmpty());
}

// The real shells, with the completion scripts as installed and the real
// program on the search path, in the fixture app's folder. PowerShell's
// script (vantle.ps1) is not run here: Debian has no PowerShell package.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    app.Write("vantle.json", kSettings);
    std::filesystem::create_symlink(VANTLE_BINARY, bin.path() / "vantle");
  }

  std::string Env() const {
    // No && follows the PATH assignment, so it applies to the one command a caller appends, and
    // the closing blank keeps the two apart. $PATH stays outside the quotes for the shell to
    // expand.
    return "cd " + testing::ShellQuote(app.str()) + " && PATH=" + testing::ShellQuote(bin.str()) + ":$PATH ";
  }
  static std::string Script(const std::string& name) {
    return std::string(VANTLE_SOURCE_DIR) + "/packaging/completion/" + name;
  }

  // What bash offers (COMPREPLY) for a line, the cursor at its end, its
  // words split as readline splits them: at blanks, and around the word
  // breaks = and : (the defaults that matter here).
  testing::ToolRun Bash(const std::string& line) {
    // "vantle init --mode=b" becomes vantle, init, --mode, = and b; "vantle logs " ends in an
    // empty word, the one to complete. Starting with one empty word means that back() below has
    // something to work on.
    std::vector<std::string> words{""};
    for (char c : line) {
      if (c == ' ') {
        if (!words.back().empty()) words.emplace_back();
      } else if (c == ':' || c == '=') {
        if (!words.back().empty()) words.emplace_back();
        // The last word is empty at this point, just added or left by a blank, and takes the break
        // character. The empty word added next receives what follows, or stays as the word to
        // complete, as after "--mode=".
        words.back() = std::string(1, c);
        words.emplace_back();
      } else {
        words.back() += c;
      }
    }
    std::string array;
    for (const std::string& w : words) array += testing::ShellQuote(w) + " ";
    const std::string previous = words.size() > 1 ? words[words.size() - 2] : "";
    // Sets by hand the variables bash fills in before it calls a completion function, then passes
    // the same three arguments: the command, the current word and the one before it. COMP_CWORD
    // counts from 0, hence the size less 1. An empty COMPREPLY prints nothing.
    std::string script = "source /usr/share/bash-completion/bash_completion && source " +
                         testing::ShellQuote(Script("vantle.bash")) + " && COMP_LINE=" + testing::ShellQuote(line) +
                         " && COMP_POINT=${#COMP_LINE} && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                         std::to_string(words.size() - 1) + " && _vantle vantle " +
                         testing::ShellQuote(words.back()) + " " + testing::ShellQuote(previous) +
                         " && for word in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$word\"; done";
    return testing::RunShell(Env() + "bash --norc --noprofile -c " + testing::ShellQuote(script));
  }

  // What fish offers for a command line, the cursor at its end.
  testing::ToolRun Fish(const std::string& line) {
    // complete -C prints one candidate a line, with a tab before its description, which is why the
    // test looks for "logs\t".
    std::string script = "source " + testing::ShellQuote(Script("vantle.fish")) +
                         "; complete -C " + testing::ShellQuote(line);
    return testing::RunShell(Env() + "fish --no-config -c " + testing::ShellQuote(script));
  }

  testing::TempDir app;
  testing::TempDir bin;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST_F(ShellTest, Bash) {
  VANTLE_REQUIRE_TOOL("bash");
  ASSERT_TRUE(std::filesystem::exists("/usr/share/bash-completion/bash_completion"))
      << "bash-completion is not installed; run scripts/install-deps.sh";
  auto run = Bash("vantle lo");
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(Lines(run.out), ElementsAre("logs"));
  run = Bash("vantle logs ");
  EXPECT_THAT(Lines(run.out), ElementsAre("app", "mysql", "proxy", "cron:schedule", "cron:reports"));
  // Readline replaces only what follows the colon.
  run = Bash("vantle logs cron:r");
  EXPECT_THAT(Lines(run.out), ElementsAre("reports"));
  // The = is a word break for bash, so the reply holds the value alone, while CompleteTest expects
  // --mode=bake from __complete for the attached form.
  run = Bash("vantle init --mode=b");
  EXPECT_THAT(Lines(run.out), ElementsAre("bake"));
  run = Bash("vantle up --");
  EXPECT_THAT(Lines(run.out), ElementsAre("--fallback", "--verbose", "--wait"));
  run = Bash("vantle frobnicate ");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(ShellTest, Fish) {
  VANTLE_REQUIRE_TOOL("fish");
  auto run = Fish("vantle lo");
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(Lines(run.out), ElementsAre(HasSubstr("logs\t")));
  run = Fish("vantle logs ");
  // The superset check leaves the order open, and the count after it rules out a sixth candidate.
  EXPECT_THAT(Lines(run.out), IsSupersetOf({HasSubstr("app\t"), HasSubstr("mysql\t"), HasSubstr("proxy\t"),
                                             HasSubstr("cron:schedule\t"), HasSubstr("cron:reports\t")}));
  EXPECT_EQ(Lines(run.out).size(), 5u);
  run = Fish("vantle up --");
  EXPECT_THAT(Lines(run.out), ElementsAre(HasSubstr("--fallback\t"), HasSubstr("--verbose\t"), HasSubstr("--wait\t")));
  run = Fish("vantle frobnicate ");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// An interactive zsh with compinit and Vantle's completion in its fpath,
// run by tmux on a socket of the test's own, typed at and read from its
// screen: zsh completes only inside its line editor.
class Zsh {
 public:
  Zsh(const std::string& app_dir, const std::string& bin_dir, const std::string& completion_dir) {
    std::string shell = "cd " + testing::ShellQuote(app_dir) + " && exec env -i HOME=" +
                        testing::ShellQuote(home_.str()) + " TERM=xterm PATH=" + testing::ShellQuote(bin_dir) +
                        ":/usr/bin:/bin zsh -f -i";
    auto started = Tmux("new-session -d -x 160 -y 40 " + testing::ShellQuote(shell));
    EXPECT_EQ(started.exit_code, 0) << started.err;
    // fpath has to be set before compinit, which searches it for completion functions. With -u
    // compinit does not stop to ask about folders it finds insecure, and -d puts its dump in the
    // temporary home. The clear wipes this long line from the screen.
    Type("PS1='> '; fpath=(" + testing::ShellQuote(completion_dir) +
         " $fpath); autoload -Uz compinit; compinit -u -d " + testing::ShellQuote(home_.str() + "/zcompdump") +
         "; clear");
    // Sent as a key name: Type sends its text literally and would type the letters of Enter.
    Tmux("send-keys Enter");
    // The prompt is "> ", but Screen trims the blank at its end, so a bare ">" means that the
    // setup has run and the screen is clear. ASSERT cannot be used in a constructor, so the test
    // checks ready() before it types.
    ready_ = WaitFor([](const std::string& screen) { return screen == ">"; });
  }
  // Runs before the member home_ is destroyed, so the socket in that folder is still there when
  // the server is told to stop.
  ~Zsh() { Tmux("kill-server"); }
  Zsh(const Zsh&) = delete;
  Zsh& operator=(const Zsh&) = delete;

  bool ready() const { return ready_; }
  void Type(const std::string& text) { Tmux("send-keys -l " + testing::ShellQuote(text)); }
  void Tab() { Tmux("send-keys Tab"); }

  // The screen, its trailing blanks and empty lines removed.
  std::string Screen() {
    std::string screen = Tmux("capture-pane -p").out;
    std::string out;
    size_t start = 0;
    while (start < screen.size()) {
      size_t end = screen.find('\n', start);
      if (end == std::string::npos) end = screen.size();
      std::string line = screen.substr(start, end - start);
      // On a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // line goes. The newlines below are trimmed the same way.
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
      start = end + 1;
    }
    out.erase(out.find_last_not_of('\n') + 1);
    return out;
  }

  // Waits (at most 15 s: a busy machine) until the screen satisfies done.
  template <class Done>
  bool WaitFor(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each round looks at a fresh capture. A timeout gives false, and the test then prints the
      // screen as it stands.
      if (done(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  testing::ToolRun Tmux(const std::string& arguments) {
    // A socket in the temporary home gives each Zsh object a tmux server of its own, and /dev/null
    // as the configuration file keeps the user's settings out.
    return testing::RunShell("tmux -S " + testing::ShellQuote(home_.str() + "/tmux") + " -f /dev/null " + arguments);
  }

  testing::TempDir home_;
  bool ready_ = false;
};

TEST_F(ShellTest, Zsh) {
  VANTLE_REQUIRE_TOOL("zsh");
  VANTLE_REQUIRE_TOOL("tmux");
  const std::string dir = std::string(VANTLE_SOURCE_DIR) + "/packaging/completion";
  auto after = [](const std::string& typed) {
    return [typed](const std::string& screen) { return screen.find("> " + typed) != std::string::npos; };
  };
  {
    Zsh zsh(app.str(), bin.str(), dir);
    ASSERT_TRUE(zsh.ready()) << zsh.Screen();
    zsh.Type("vantle lo");
    zsh.Tab();
    EXPECT_TRUE(zsh.WaitFor([](const std::string& s) { return s == "> vantle logs"; })) << zsh.Screen();
  }
  {
    Zsh zsh(app.str(), bin.str(), dir);
    ASSERT_TRUE(zsh.ready()) << zsh.Screen();
    zsh.Type("vantle logs ");
    zsh.Tab();
    auto listed = [](const std::string& s) {
      for (const char* name : {"app", "mysql", "proxy", "cron:schedule", "cron:reports"}) {
        // The newline in front keeps the typed line, the first on the screen, from counting as a
        // match. Screen trims trailing blanks, so the blank after the name means that more text,
        // such as a description, follows it.
        if (s.find(std::string("\n") + name + " ") == std::string::npos) return false;
      }
      return true;
    };
    EXPECT_TRUE(zsh.WaitFor(listed)) << zsh.Screen();
  }
  {
    Zsh zsh(app.str(), bin.str(), dir);
    ASSERT_TRUE(zsh.ready()) << zsh.Screen();
    zsh.Type("vantle up --");
    zsh.Tab();
    auto listed = [](const std::string& s) {
      return s.find("\n--fallback ") != std::string::npos && s.find("\n--verbose ") != std::string::npos &&
             s.find("\n--wait ") != std::string::npos;
    };
    EXPECT_TRUE(zsh.WaitFor(listed)) << zsh.Screen();
  }
  {
    // Nothing to offer: the line stays as typed and no message appears.
    Zsh zsh(app.str(), bin.str(), dir);
    ASSERT_TRUE(zsh.ready()) << zsh.Screen();
    zsh.Type("vantle frobnicate ");
    zsh.Tab();
    // Keys are handled in order, so once the x shows, the Tab has been dealt with. Without it the
    // check could come before zsh had answered, and a late message would go unseen.
    zsh.Type("x");
    EXPECT_TRUE(zsh.WaitFor(after("vantle frobnicate x"))) << zsh.Screen();
    EXPECT_EQ(zsh.Screen(), "> vantle frobnicate x");
  }
}

}  // namespace
}  // namespace vantle
