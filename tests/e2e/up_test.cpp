// `vantle up` on small apps made for each test, on the real engine: bake mode
// with a git revision and fake sign-in, and the failures a developer meets
// first, each with its exit code and the lines that say why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
  explicit MiniApp(std::string_view suffix) : stack_(folder_.path() / "mini") {
    ::setenv("DOCKER_BUILDKIT", "0", 0);
    stack_.images() = {EnvOr("VANTLE_E2E_PROXY_IMAGE", "vantle-test/haproxy:standin"),
                       EnvOr("VANTLE_E2E_MYSQL_IMAGE", "vantle-test/mysql:standin")};
    fs::create_directories(app() / "public");
    Write("public/index.php", "<?php echo \"mini: ok\\n\";\n");
    settings_["name"] = fmt::format("mini-{}-{}", suffix, ::getpid());
    settings_["image"] = "morvale/php-apache:8.5r3";
    settings_["public_dir"] = "public";
    settings_["http_port"] = FreePort();
  }
  ~MiniApp() {
    if (!fs::exists(app() / "vantle.json")) return;
    stack_.settings().Name = settings_["name"];
    stack_.Compose({"down", "--volumes", "--remove-orphans"});
    stack_.Docker({"image", "rm", "--force", "vantle-local/" + settings_["name"].get<std::string>() + ":app"});
  }

  const fs::path& app() const { return stack_.app(); }
  nlohmann::json& settings() { return settings_; }
  ShopStack& stack() { return stack_; }

  void Write(const std::string& relative, const std::string& content, bool executable = false) {
    fs::create_directories((app() / relative).parent_path());
    std::ofstream(app() / relative, std::ios::trunc) << content;
    if (executable) fs::permissions(app() / relative, fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
  }

  ShopStack::Run Up() {
    Write("vantle.json", settings_.dump(2));
    return stack_.Vantle({"up", "--plain"}, seconds(900));
  }

  bool Git(const std::string& args) {
    return std::system(("git -C '" + app().string() + "' -c user.name=t -c user.email=t@example.com " + args +
                        " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

 private:
  testing::TempDir folder_;
  ShopStack stack_;
  nlohmann::json settings_ = nlohmann::json::object();
};

TEST(UpE2E, BakeModeNamesTheModifiedRevisionAndTheSignIn) {
  MiniApp mini("bake");
  mini.settings()["mode"] = "bake";
  mini.settings()["sign_in"] = "fake";
  mini.Write("vantle.json", mini.settings().dump(2));
  ASSERT_TRUE(mini.Git("init -q"));
  ASSERT_TRUE(mini.Git("add -A"));
  ASSERT_TRUE(mini.Git("commit -q -m first"));
  mini.Write("public/index.php", "<?php echo \"mini: changed\\n\";\n");

  ShopStack::Run up = mini.Up();
  ASSERT_EQ(up.code, 0) << up.out << up.err;
  EXPECT_THAT(up.out, ::testing::ContainsRegex("\n  Morvale's twin is awake, baked from commit [0-9a-f]+-modified\\. Run "
                                               "vantle up again after a change\\.\n"));
  EXPECT_THAT(up.out, HasSubstr("\n  Sign-in "));
  EXPECT_EQ(up.out.find("MySQL"), std::string::npos) << up.out;
  mini.stack().settings().HTTPPort = mini.settings()["http_port"];
  EXPECT_EQ(mini.stack().Get("/").body, "mini: changed\n");
}

TEST(UpE2E, AFailedDeploymentStopsTheApp) {
  MiniApp mini("deploy");
  mini.settings()["deployments"] = "deployments/";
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

TEST(UpE2E, AFailedBuildScriptFailsTheBuild) {
  MiniApp mini("build");
  mini.settings()["build_script"] = "build.sh";
  mini.Write("build.sh", "#!/bin/sh\necho 'composer: package acme/missing not found'\nexit 3\n", true);
  ShopStack::Run up = mini.Up();
  EXPECT_EQ(up.code, 1) << up.out << up.err;
  EXPECT_THAT(up.out, ::testing::ContainsRegex("  \\[FAIL\\] Build  the build failed, as it would on Morvale\\.( [0-9ms]+)?\n"));
  EXPECT_THAT(up.out, HasSubstr("composer: package acme/missing not found"));
}

// A listener on 127.0.0.1 that holds its port while the object lives.
class Listener {
 public:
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

TEST(UpE2E, RefusalsBeforeAnythingIsBuilt) {
  Listener held;
  struct Case {
    std::string name;
    std::function<void(MiniApp&)> arrange;
    std::vector<std::string> lines;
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
    MiniApp mini("refuse");
    c.arrange(mini);
    ShopStack::Run up = mini.Up();
    EXPECT_EQ(up.code, 2) << up.out << up.err;
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_THAT(up.out, ::testing::EndsWith(expected));
    EXPECT_EQ(fs::exists(mini.app() / ".vantle"), c.vantle_written);
  }
}

}  // namespace
}  // namespace vantle::e2e
