// `vantle up` on small apps made for each test, on the real engine: bake mode
// with a git revision and fake sign-in, and the failures a developer meets
// first, each with its exit code and the lines that say why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/shop_stack.h"
#include "stack/names.h"
#include "support/temp_dir.h"

namespace vantle::e2e {
namespace {

using ::testing::HasSubstr;

// A small app in a folder of its own, with a name unique to this run, taken
// down with its image when the test ends.
class MiniApp {
 public:
  // The suffix and the process id make the app's name, so "bake" in process 4242 gives
  // mini-bake-4242. The name goes into the image tag and the compose project, so two MiniApps with
  // the same suffix must not be alive together in one process.
  explicit MiniApp(std::string_view suffix) : stack_(folder_.path() / "mini") {
    // The last argument 0 keeps a DOCKER_BUILDKIT that is already set. The variable stays in the
    // test process's environment after this object is gone.
    if (!OnPodman()) ::setenv("DOCKER_BUILDKIT", "0", 0);
    stack_.images() = {EnvOr("VANTLE_E2E_PROXY_IMAGE", "vantle-test/haproxy:standin"),
                       EnvOr("VANTLE_E2E_MYSQL_IMAGE", "vantle-test/mysql:standin")};
    fs::create_directories(app() / "public");
    Write("public/index.php", "<?php echo \"mini: ok\\n\";\n");
    settings_["name"] = fmt::format("mini-{}-{}", suffix, ::getpid());
    settings_["image"] = "morvale/php-apache:8.5r3";
    settings_["public_dir"] = "public";
    settings_["http_port"] = FreePort();
  }
  // Without vantle.json no run of vantle was set up, so there is nothing to take down. Otherwise
  // the name is copied first, because stack_ keeps settings of its own and the constructor does
  // not fill in its Name. The results of both commands are ignored: after a refused run there may
  // be no container or image to remove, and that must not fail the test.
  ~MiniApp() {
    if (!fs::exists(app() / "vantle.json")) return;
    stack_.settings().Name = settings_["name"];
    stack_.Compose({"down", "--volumes", "--remove-orphans"});
    stack_.Engine({"image", "rm", "--force", "vantle-local/" + settings_["name"].get<std::string>() + ":app"});
  }

  const fs::path& app() const { return stack_.app(); }
  nlohmann::json& settings() { return settings_; }
  ShopStack& stack() { return stack_; }

  // Makes the parent folders first, since an ofstream does not create them, and replaces a file
  // that exists. With executable set the mode becomes 0755, which the scripts need to be run by
  // their path.
  void Write(const std::string& relative, const std::string& content, bool executable = false) {
    fs::create_directories((app() / relative).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is complete
    // before the mode changes or another process reads the file.
    std::ofstream(app() / relative, std::ios::trunc) << content;
    if (executable) fs::permissions(app() / relative, fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
  }

  // Rewrites vantle.json from settings_ on every call, so a change made through settings() takes
  // effect at the next Up. Tests that call stack().Vantle directly get the file as it was last
  // written. The long limit leaves room for an image build.
  ShopStack::Run Up(const std::vector<std::string>& extra_env = {}) {
    Write("vantle.json", settings_.dump(2));
    return stack_.Vantle({"up", "--plain"}, seconds(900), extra_env);
  }

  // The shell splits args into words, so one string can hold a subcommand with its flags, while
  // the folder is quoted whole. The identity is given on the command line so that a commit works
  // on a computer where git has none. Output is dropped; the result is true when git exits with 0.
  bool Git(const std::string& args) {
    return std::system(("git -C '" + app().string() + "' -c user.name=t -c user.email=t@example.com " + args +
                        " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

 private:
  // Must stay above stack_: members are built in the order they are declared, and the constructor
  // makes stack_ from folder_.path(). In the reverse order of destruction the folder outlasts the
  // stack.
  testing::TempDir folder_;
  ShopStack stack_;
  nlohmann::json settings_ = nlohmann::json::object();
};

// Commits the app, edits a tracked file and then runs up, so the baked revision has to be the
// commit's hash followed by -modified. The page served at the end shows that the edited file was
// baked, not the committed one.
TEST(UpE2E, BakeModeNamesTheModifiedRevisionAndTheSignIn) {
  MiniApp mini("bake");
  mini.settings()["mode"] = "bake";
  mini.settings()["sign_in"] = "fake";
  // Up later writes the same bytes again, because the settings do not change in between. With the
  // file in the commit already, the edit to index.php is the one thing that makes the tree differ
  // from it.
  mini.Write("vantle.json", mini.settings().dump(2));
  ASSERT_TRUE(mini.Git("init -q"));
  ASSERT_TRUE(mini.Git("add -A"));
  ASSERT_TRUE(mini.Git("commit -q -m first"));
  mini.Write("public/index.php", "<?php echo \"mini: changed\\n\";\n");

  ShopStack::Run up = mini.Up();
  ASSERT_EQ(up.code, 0) << up.out << up.err;
  // The hash depends on the time of the commit, so the pattern takes any hexadecimal digits. The
  // line breaks at both ends pin the whole line.
  EXPECT_THAT(up.out, ::testing::ContainsRegex("\n  Morvale's twin is awake, baked from commit [0-9a-f]+-modified\\. Run "
                                               "vantle up again after a change\\.\n"));
  EXPECT_THAT(up.out, HasSubstr("\n  Sign-in "));
  // The settings ask for no database, so the report must not mention one.
  EXPECT_EQ(up.out.find("MySQL"), std::string::npos) << up.out;
  // The port was chosen in this app's settings_, and the stack's own settings must be told of it
  // before a request is made.
  mini.stack().settings().HTTPPort = mini.settings()["http_port"];
  EXPECT_EQ(mini.stack().Get("/").body, "mini: changed\n");
}

TEST(UpE2E, AFailedDeploymentStopsTheApp) {
  MiniApp mini("deploy");
  mini.settings()["deployments"] = "deployments/";
  // The script needs both its executable bit and its exit status of 1: the test is about a
  // deployment that ran and failed, not one that could not be started.
  mini.Write("deployments/01-migrate.sh", "#!/bin/sh\necho 'migration 7 failed: no such table'\nexit 1\n", true);
  ShopStack::Run up = mini.Up();
  EXPECT_EQ(up.code, 1) << up.out << up.err;
  // The step's time follows its line; the app's own last lines follow it.
  EXPECT_THAT(up.out, ::testing::ContainsRegex("  \\[FAIL\\] App    the app stopped before Apache started, which is "
                                               "what a failed deployment looks like\\.( [0-9ms]+)?\n         .*\n"));
  EXPECT_THAT(up.out, HasSubstr("01-migrate.sh"));
  EXPECT_EQ(up.out.find('\x1b'), std::string::npos) << "plain output has no escape sequences";
  EXPECT_THAT(up.out, HasSubstr("The whole story is in .vantle/up.log."));
}

// The script exits with 3 while up exits with 1, so up reports its own code for a failed build and
// does not pass on the script's.
TEST(UpE2E, AFailedBuildScriptFailsTheBuild) {
  MiniApp mini("build");
  mini.settings()["build_script"] = "build.sh";
  mini.Write("build.sh", "#!/bin/sh\necho 'composer: package acme/missing not found'\nexit 3\n", true);
  ShopStack::Run up = mini.Up();
  EXPECT_EQ(up.code, 1) << up.out << up.err;
  // The time at the end is optional and its value is left open: " 41s", " 1m5s", " 850ms" and no
  // time at all match.
  EXPECT_THAT(up.out, ::testing::ContainsRegex("  \\[FAIL\\] Build  the build failed, as it would on Morvale\\.( [0-9ms]+)?\n"));
  EXPECT_THAT(up.out, HasSubstr("composer: package acme/missing not found"));
}

// A listener on 127.0.0.1 that holds its port while the object lives.
class Listener {
 public:
  // The address starts zeroed, so bind asks for port 0 and the kernel picks a free one.
  // getsockname then writes the chosen port back into the same structure, in network byte order,
  // which ntohs turns round.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each row changes the settings of a new app and gives the lines the output must end with. Exit
// code 2 marks a refusal, where a build or deployment that fails gives 1.
TEST(UpE2E, RefusalsBeforeAnythingIsBuilt) {
  // Declared before the cases because the first one captures it by reference, and held to the end
  // so that its port stays taken while up looks at it.
  Listener held;
  struct Case {
    std::string name;
    // Runs before Up, which is what writes the changed settings to vantle.json.
    std::function<void(MiniApp&)> arrange;
    std::vector<std::string> lines;
    // Whether .vantle is there afterwards. The taken port and the missing configuration file are
    // refused before it is written; the absent image is refused after.
    bool vantle_written;
  } cases[] = {
      {"port held by another program",
       [&](MiniApp& m) { m.settings()["http_port"] = held.port(); },
       {fmt::format("  [FAIL] Port {} is taken by another program.", held.port()),
        fmt::format("         Fix: stop that program, or set http_port in vantle.json to a free port ({}, say).",
                    held.port() + 1)},
       false},
      {"configuration file missing",
       [](MiniApp& m) { m.settings()["config_files"] = {{{"path", "config/app.ini"}}}; },
       {"  [FAIL] config/app.ini is missing, and Morvale would mount it into the app.",
        "         Fix: create it from its example with test values; vantle check lists every configuration file."},
       false},
      {"image not on the engine",
       [](MiniApp& m) { m.settings()["image"] = "morvale/php-apache:8.4r5"; },
       {"  [FAIL] Image  morvale/php-apache:8.4r5 is not on this computer yet.",
        "         Get it:  vantle image get   (downloads it with your gitlab.example.org access and checks it)",
        "         Or try the stand-in now:  vantle up --fallback"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same suffix serves each case because the app of the previous round is destroyed at the
    // end of its loop body.
    MiniApp mini("refuse");
    c.arrange(mini);
    ShopStack::Run up = mini.Up();
    EXPECT_EQ(up.code, 2) << up.out << up.err;
    std::string expected;
    // Joins the lines with their line breaks and compares them with the end of the output, so
    // nothing may follow the advice. For a held port 40000 the text names 40000 as taken and
    // offers 40001.
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_THAT(up.out, ::testing::EndsWith(expected));
    EXPECT_EQ(fs::exists(mini.app() / ".vantle"), c.vantle_written);
  }
}

// A configuration file is mounted on its own, so the engine follows its link
// on this computer: one that leads out of the app folder is refused before
// anything runs. A link elsewhere in the mounted app folder is followed in
// the container, where its target does not exist.
TEST(UpE2E, NothingOutsideTheAppFolderReachesTheContainer) {
  // Stands for a folder elsewhere on the developer's computer. The secret in it holds the process
  // id, so finding that text later can only mean that this file was read.
  testing::TempDir home;
  const std::string secret = fmt::format("host secret {}", ::getpid());
  home.Write("id_rsa", secret + "\n");
  MiniApp mini("link");
  mini.settings()["config_files"] = {{{"path", "config/app.ini"}}};
  fs::create_directories(mini.app() / "config");
  // Two links lead to the same outside file by different ways: this one is named in config_files
  // and mounted by itself, the next one merely lies in the public folder. The first run is refused
  // for this one; the second run, with this one replaced, tests the other.
  fs::create_symlink(home.path() / "id_rsa", mini.app() / "config/app.ini");
  fs::create_symlink(home.path() / "id_rsa", mini.app() / "public/leak.txt");

  ShopStack::Run up = mini.Up();
  EXPECT_EQ(up.code, 2) << up.out << up.err;
  // The message names the resolved target, so the expected text is made with canonical too. The
  // two would differ if the temporary folder were itself reached through a link.
  EXPECT_THAT(up.out, ::testing::EndsWith(
                          "  [FAIL] config/app.ini is a link to " + fs::canonical(home.path() / "id_rsa").string() +
                          ", outside the app folder, and Morvale would mount it into the app.\n"
                          "         Fix: make config/app.ini a file of its own in the app folder, with test values; a "
                          "link must stay inside the app folder.\n"));
  EXPECT_FALSE(fs::exists(mini.app() / ".vantle"));
  // The project name is worked out from the stack's settings, so the filter below would look for
  // another project without this.
  mini.stack().settings().Name = mini.settings()["name"];
  // The flag -a lists stopped containers as well, so one that was created and not started would
  // also be found.
  engine::Result made = mini.stack().Engine(
      {"ps", "-a", "-q", "--filter", "label=com.docker.compose.project=" + stack::Project(mini.stack().settings())});
  EXPECT_TRUE(made.OK()) << made.Stderr;
  EXPECT_EQ(made.Stdout, "") << "no container was made";

  // check finds the same link but exits with 1, its code for findings that fail, where up exits
  // with 2.
  ShopStack::Run check = mini.stack().Vantle({"check", "--json"});
  EXPECT_EQ(check.code, 1) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("\"title\": \"config/app.ini is a link to "));

  // A link that stays inside is mounted as the file it points to.
  fs::remove(mini.app() / "config/app.ini");
  mini.Write("config/local.ini", "key = inside value\n");
  // The relative target is resolved from the link's own folder, so it means config/local.ini. The
  // old link has to be removed first, since create_symlink fails on a name that exists.
  fs::create_symlink("local.ini", mini.app() / "config/app.ini");
  up = mini.Up();
  ASSERT_EQ(up.code, 0) << up.out << up.err;
  EXPECT_EQ(mini.stack().ReadInApp("/morvale/src/config/app.ini"), "key = inside value\n");
  // The link in public is still there, with an absolute target that the container lacks, so cat
  // must fail. Both of its streams are searched, as an error message could carry the text too.
  engine::Result leak = mini.stack().Compose({"exec", "-T", "app", "cat", "/morvale/src/public/leak.txt"});
  EXPECT_FALSE(leak.OK());
  EXPECT_EQ((leak.Stdout + leak.Stderr).find(secret), std::string::npos);
  mini.stack().settings().HTTPPort = mini.settings()["http_port"];
  // Asks by way of the web server as well, which could treat a link differently from cat.
  EXPECT_EQ(mini.stack().Get("/leak.txt").body.find(secret), std::string::npos);
}

// The database volume outlives a deleted .vantle. The commands that render
// again say so, up refuses to call MySQL ready while it refuses the app,
// nothing empties the volume, and the old passwords bring it all back.
TEST(UpE2E, AKeptDatabaseWithLostPasswords) {
  MiniApp mini("db");
  mini.settings()["database"] = {{"mysql", true}, {"port", FreePort()}};
  ShopStack::Run up = mini.Up();
  ASSERT_EQ(up.code, 0) << up.out << up.err << mini.stack().Logs();
  ShopStack& s = mini.stack();
  // The stack's settings are set to match vantle.json because the volume name and the compose
  // commands below are worked out from them.
  s.settings().Name = mini.settings()["name"];
  s.settings().Database.MySQL = true;
  // Runs in the database container, where sh expands MYSQL_ROOT_PASSWORD, so the test does not
  // handle the password. The statement stands inside double quotes for that shell, so it must hold
  // no double quote, dollar sign or backtick. The option -N drops the column heading, so a SELECT
  // of one value prints just that value and a line break.
  auto sql = [&](const std::string& statement) {
    return s.Compose({"exec", "-T", "mysql", "sh", "-c",
                      "mysql -h127.0.0.1 -uroot -p\"$MYSQL_ROOT_PASSWORD\" -N -e \"" + statement + "\" app"});
  };
  engine::Result made = sql("CREATE TABLE kept (v VARCHAR(20)); INSERT INTO kept VALUES ('survives')");
  ASSERT_TRUE(made.OK()) << made.Stdout << made.Stderr;
  // Must be read before the folder is removed on the next line; it is the sole copy of the
  // passwords the volume was made with.
  const std::string backup = testing::ReadFile(mini.app() / ".vantle/mysql.env");
  fs::remove_all(mini.app() / ".vantle");

  ShopStack::Run status = s.Vantle({"status", "--plain"});
  EXPECT_THAT(status.err, HasSubstr("vantle: warning: .vantle/mysql.env is missing, but the database volume " +
                                    stack::DatabaseVolume(s.settings()) + " is still there"));
  // Fatal on purpose: if the new passwords equalled the old ones, the refusal tested next could
  // not happen.
  ASSERT_NE(testing::ReadFile(mini.app() / ".vantle/mysql.env"), backup);

  // Called without Up, as the settings are unchanged and vantle.json, outside .vantle, is still
  // there.
  up = s.Vantle({"up", "--plain"}, seconds(600));
  EXPECT_EQ(up.code, 1) << up.out << up.err;
  EXPECT_THAT(up.out, HasSubstr("  [FAIL] MySQL  refuses the app's password: the database in " +
                                stack::DatabaseVolume(s.settings()) + " was made with other passwords"));
  EXPECT_THAT(up.out, HasSubstr("Access denied"));
  EXPECT_THAT(up.out, HasSubstr("vantle down --volumes, then vantle up. That empties the database"));
  EXPECT_EQ(up.out.find("is up at"), std::string::npos);

  // The data is still there, under the passwords it was made with.
  engine::Result inspected = s.Engine({"volume", "inspect", stack::DatabaseVolume(s.settings())});
  EXPECT_TRUE(inspected.OK()) << inspected.Stderr;
  // Overwrites the newly rendered passwords with the saved ones. The stream closes at the end of
  // the statement, before up reads the file.
  std::ofstream(mini.app() / ".vantle/mysql.env", std::ios::trunc) << backup;
  up = s.Vantle({"up", "--plain"}, seconds(600));
  ASSERT_EQ(up.code, 0) << up.out << up.err << s.Logs();
  engine::Result kept = sql("SELECT v FROM kept");
  EXPECT_EQ(kept.Stdout, "survives\n") << kept.Stderr;
}

// A health check and a deployment that print escape sequences: up's
// diagnosis and test's results show their words, never their control.
TEST(UpE2E, TheAppsEscapeSequencesNeverReachTheConsole) {
  MiniApp mini("escape");
  mini.settings()["health_check"] = "php health.php";
  mini.settings()["deployments"] = "deployments/";
  mini.Write("health.php",
             "<?php\nif (file_exists(__DIR__ . '/fail')) {\n"
             "  echo \"\\033]0;owned\\007\\033[2J\\033[Hbroken health\\n\";\n"
             "  exit(1);\n}\necho \"ok\\n\";\n");
  // The doubled backslashes leave \033 and \007 in the script, and printf turns them into the
  // escape and bell characters when the deployment runs.
  mini.Write("deployments/01-shout.sh", "#!/bin/sh\nprintf '\\033]0;owned\\007\\033[2Jdeployed\\n'\n", true);
  mini.Write("fail", "");
  // Up takes no further arguments and --wait is needed here, so vantle is called directly and its
  // settings have to be written by hand.
  mini.Write("vantle.json", mini.settings().dump(2));

  ShopStack::Run up = mini.stack().Vantle({"up", "--plain", "--wait", "20s"}, seconds(900));
  EXPECT_EQ(up.code, 1) << up.out << up.err;
  // The whole sequences are gone, not just their first byte: the title text "owned", the
  // clear-screen and the cursor move all disappear, and "broken health" is what remains.
  EXPECT_THAT(up.out, HasSubstr("\n         Health check said: broken health\n"));
  EXPECT_EQ(up.out.find('\x1b'), std::string::npos) << up.out;
  // The bell ends the title sequence, so a filter that removed escape characters alone would leave
  // it behind.
  EXPECT_EQ(up.out.find('\a'), std::string::npos) << up.out;

  fs::remove(mini.app() / "fail");
  up = mini.Up();
  ASSERT_EQ(up.code, 0) << up.out << up.err;
  // Written while the app runs and without another up, so the next health check must see the app
  // folder as it is now.
  mini.Write("fail", "");
  ShopStack::Run text = mini.stack().Vantle({"test", "--plain"});
  EXPECT_EQ(text.code, 1) << text.out << text.err;
  EXPECT_THAT(text.out, HasSubstr("  [FAIL] Health check   php health.php exited 1: broken health\n"));
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
  ShopStack::Run json = mini.stack().Vantle({"test", "--json"});
  EXPECT_EQ(json.code, 1);
  // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
  // object, so the assertion below prints the output in place of a parse error.
  auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  // The JSON form keeps what the check printed, control characters included; in the text they are
  // written as JSON escapes, so parsing brings them back.
  EXPECT_EQ(doc["results"][1]["detail"], "php health.php exited 1: \x1b]0;owned\a\x1b[2J\x1b[Hbroken health");
}

// The command line and the environment of every process that runs compose on
// the project, by compose's subcommand (build, up, ps, ...), as /proc shows
// them while they run.
class ComposeWatch {
 public:
  explicit ComposeWatch(std::string project) : project_(std::move(project)), thread_([this] { Watch(); }) {}
  // A std::thread that is still joinable when destroyed ends the program, so the thread is joined
  // here if the test left early.
  ~ComposeWatch() { Stop(); }

  // The environments seen, by subcommand; stops watching first.
  const std::map<std::string, std::vector<std::string>>& Stop() {
    // Can be called again, as the destructor does: the flag is already set and the thread is no
    // longer joinable. After the join nothing writes to seen_, so the reference can be read
    // without a lock while this object lives.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  // /proc separates arguments and environment entries with zero bytes. Empty parts in the middle
  // are kept, but a final zero adds none: "up\0\0-d\0" gives "up", "" and "-d".
  static std::vector<std::string> Split(const std::string& bytes) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < bytes.size();) {
      size_t end = bytes.find('\0', at);
      if (end == std::string::npos) end = bytes.size();
      parts.push_back(bytes.substr(at, end - at));
      at = end + 1;
    }
    return parts;
  }

  void Watch() {
    while (!done_) {
      // Takes the error if /proc cannot be opened, so the loop then sees no entries and nothing is
      // thrown.
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::vector<std::string> args = Split(testing::ReadFile(entry.path() / "cmdline"));
        for (size_t i = 0; i + 4 < args.size(); ++i) {
          if (args[i] == "-f" && args[i + 1] == ".vantle/compose.yaml" && args[i + 2] == "-p" &&
              args[i + 3] == project_) {
            auto& env = seen_[args[i + 4]];
            // Keeps the first environment that could be read for a subcommand. An empty one, as
            // from a process that has just ended, is tried again with the next match.
            if (env.empty()) env = Split(testing::ReadFile(entry.path() / "environ"));
            break;
          }
        }
      }
      // A command that starts and ends between two rounds can be missed, so this suits subcommands
      // that run far longer than 20 milliseconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string project_;
  std::map<std::string, std::vector<std::string>> seen_;
  std::atomic<bool> done_{false};
  // Must stay the last member: the thread starts as soon as it is built and uses project_, seen_
  // and done_ at once.
  std::thread thread_;
};

// Under Podman, compose builds and starts with Vantle's own entries in force,
// over the developer's contrary ones: the classic builder, no bake, and no
// banner from podman compose in up.log.
TEST(UpE2E, UnderPodmanComposeRunsWithVantlesEnvironment) {
  if (!OnPodman()) GTEST_SKIP() << "Podman only: Docker's compose gets no entries of Vantle's";
  MiniApp mini("env");
  const std::string name = mini.settings()["name"];
  // Started before up so that the build, which comes first, is seen. The name has to equal the
  // value compose gets after -p.
  ComposeWatch watch("vantle-" + name);
  ShopStack::Run up = mini.Up({"DOCKER_BUILDKIT=1", "COMPOSE_BAKE=true", "PODMAN_COMPOSE_WARNING_LOGS=true"});
  const auto& seen = watch.Stop();
  // Read before the assertion, so that a failed run shows the log in its message.
  const std::string log = testing::ReadFile(mini.app() / ".vantle/up.log");
  ASSERT_EQ(up.code, 0) << up.out << up.err << "\n--- .vantle/up.log ---\n" << log;

  for (const std::string subcommand : {"build", "up"}) {
    SCOPED_TRACE(subcommand);
    auto it = seen.find(subcommand);
    ASSERT_NE(it, seen.end()) << "no compose " << subcommand << " was seen running";
    for (const std::string entry : {"DOCKER_BUILDKIT=0", "COMPOSE_BAKE=false", "PODMAN_COMPOSE_WARNING_LOGS=false"}) {
      EXPECT_THAT(it->second, ::testing::Contains(entry));
    }
    // An environment block can hold a name twice, so finding Vantle's entry does not prove that
    // the developer's is gone. Both are checked.
    for (const std::string entry : {"DOCKER_BUILDKIT=1", "COMPOSE_BAKE=true", "PODMAN_COMPOSE_WARNING_LOGS=true"}) {
      EXPECT_THAT(it->second, ::testing::Not(::testing::Contains(entry)));
    }
  }
  EXPECT_EQ(mini.stack()
                .Engine({"image", "inspect", "--format", "{{index .Config.Labels \"com.docker.compose.image.builder\"}}",
                         "vantle-local/" + name + ":app"})
                .Stdout,
            "classic\n");
  // podman compose announces its provider unless told not to.
  EXPECT_THAT(mini.stack().Engine({"compose", "version"}).Stderr, HasSubstr("external compose provider"));
  // The call just above shows that the banner does appear without Vantle's entry, which gives its
  // absence from the log a meaning.
  EXPECT_EQ(log.find("external compose provider"), std::string::npos) << log;
}

// Compose talks to Podman through its API service. With the service off, up
// stops before it writes anything, and check says how to turn it on.
TEST(UpE2E, UnderPodmanUpIsRefusedWhileTheAPIServiceIsOff) {
  if (!OnPodman()) GTEST_SKIP() << "Podman only";
  const std::string service = EnvOr("VANTLE_E2E_PODMAN_SERVICE", "");
  ASSERT_NE(service, "") << "VANTLE_E2E_PODMAN_SERVICE is not set; run the tests through scripts/podman.sh";
  MiniApp mini("socket");
  // Starts the service again on every way out of the test, a failed assertion included. It is
  // declared after mini and so destroyed before it: the service is back when MiniApp's destructor
  // runs compose down.
  struct Restart {
    std::string service;
    ~Restart() { EXPECT_EQ(std::system((service + " start").c_str()), 0) << "the API service did not start again"; }
  } restart{service};
  ASSERT_EQ(std::system((service + " stop").c_str()), 0);

  ShopStack::Run up = mini.Up();
  EXPECT_EQ(up.code, 2) << up.out << up.err;
  EXPECT_EQ(up.out, "");
  EXPECT_EQ(up.err,
            "vantle: Podman's API socket is off, and Docker Compose talks to Podman through it. `vantle check` says how "
            "to turn it on.\n");
  EXPECT_FALSE(fs::exists(mini.app() / ".vantle"));

  ShopStack::Run check = mini.stack().Vantle({"check", "--json"});
  EXPECT_EQ(check.code, 1) << check.out << check.err;
  auto report = nlohmann::json::parse(check.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << check.out << check.err;
  EXPECT_EQ(report["engine"]["socket_missing"], true);
  // Stays null if no finding has the id. Indexing null by key then gives null values, so the
  // checks below fail with the output shown and do not crash.
  nlohmann::json compose;
  for (const auto& finding : report["findings"]) {
    if (finding["id"] == "engine.compose") compose = finding;
  }
  EXPECT_EQ(compose["status"], "fail") << check.out;
  EXPECT_EQ(compose["title"], "Docker Compose " + report["engine"]["compose"].get<std::string>() +
                                  " is here, but Podman's API socket is off, and Compose talks to Podman through it.");
  EXPECT_EQ(compose["fix"], nlohmann::json::array({"Fix: sudo systemctl enable --now podman.socket"}));
}

}  // namespace
}  // namespace vantle::e2e
