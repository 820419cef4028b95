// A baked image carries no local password, no configuration file and no .git,
// in any layer, whichever builder the engine runs: `vantle up` in bake mode on
// the real engine, then every layer of `docker save` searched for markers.
//
// The classic builder (DOCKER_BUILDKIT=0, what the engine's compose gets under
// Podman) runs everywhere. BuildKit fetches the recipe's syntax frontend from
// Docker Hub first; where no registry can be reached its case is skipped, and
// the classic builder and the scripted Podman case (cli's up test) stand for
// it. Podman has no BuildKit, so on Podman only the classic case runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "e2e/shop_stack.h"
#include "support/temp_dir.h"

namespace vantle::e2e {
namespace {

// Sets an environment variable for the life of the object, then puts the old
// value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every file of the saved image (the layer tars, the configuration, the
// manifest), each layer unpacked when it is compressed.
std::map<std::string, std::string> SavedImage(ShopStack& s, const std::string& image, const fs::path& into) {
  std::map<std::string, std::string> files;
  fs::create_directories(into / "unpacked");
  const fs::path tar = into / "image.tar";
  engine::Result saved = s.Engine({"save", "-o", tar.string(), image}, seconds(300));
  EXPECT_TRUE(saved.OK()) << saved.Stderr;
  EXPECT_EQ(std::system(fmt::format("tar -xf '{}' -C '{}'", tar.string(), (into / "unpacked").string()).c_str()), 0);
  for (const auto& entry : fs::recursive_directory_iterator(into / "unpacked")) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::string bytes = testing::ReadFile(entry.path());
    if (bytes.size() > 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b') {
      const fs::path plain = into / "plain";
      std::system(fmt::format("gzip -dc < '{}' > '{}'", entry.path().string(), plain.string()).c_str());
      bytes = testing::ReadFile(plain);
    }
    files[fs::relative(entry.path(), into / "unpacked").string()] = std::move(bytes);
  }
  return files;
}

struct Builder {
  const char* name;
  const char* buildkit;  // DOCKER_BUILDKIT
};

void PrintTo(const Builder& builder, std::ostream* out) { *out << builder.name; }

class BakeSecrets : public ::testing::TestWithParam<Builder> {};

TEST_P(BakeSecrets, NoLayerHoldsAPasswordAConfigurationFileOrGit) {
  if (OnPodman() && std::string(GetParam().buildkit) == "1") {
    GTEST_SKIP() << "Podman has no BuildKit: vantle gives its compose the classic builder "
                    "(UpE2E.UnderPodmanComposeRunsWithVantlesEnvironment)";
  }
  ScopedEnv builder("DOCKER_BUILDKIT", GetParam().buildkit);
  testing::TempDir work;
  const std::string id = fmt::format("{}-{}", GetParam().name, ::getpid());
  const std::map<std::string, std::string> secret = {
      {"the root password in .vantle/mysql.env", "root-secret-" + id},
      {"the app's password in .vantle/mysql.env and .vantle/app.env", "app-secret-" + id},
      {"the configuration file", "config-secret-" + id},
      {"a file in .git", "git-secret-" + id},
      {"a file outside the app that a link in it points to", "outside-secret-" + id},
  };
  const std::string visible = "visible-code-" + id;

  // A small app in bake mode with MySQL (so both environment files exist),
  // a configuration file that the front page shows, and a git repository.
  fs::path app = work.path() / "app";
  fs::create_directories(app / "public");
  fs::create_directories(app / "config");
  fs::create_directories(app / ".git");
  fs::create_directories(app / ".vantle");
  auto write = [&](const std::string& relative, const std::string& text) {
    std::ofstream(app / relative, std::ios::trunc) << text;
  };
  write("public/index.php",
        "<?php $ini = @file_get_contents('/morvale/src/config/app.ini');\n"
        "echo $ini === false ? \"no configuration\\n\" : $ini;\n");
  write("public/visible.txt", visible + "\n");
  write("config/app.ini", secret.at("the configuration file") + "\n");
  write(".git/marker", secret.at("a file in .git") + "\n");
  // The stage keeps links as links, and the builder never follows one out
  // of the context: the image gets the link, not the file.
  std::ofstream(work.path() / "outside.txt") << secret.at("a file outside the app that a link in it points to") << "\n";
  fs::create_symlink(work.path() / "outside.txt", app / "public/leak.txt");
  // Vantle keeps the passwords it finds, so these are the stack's passwords.
  write(".vantle/mysql.env", "MYSQL_ROOT_PASSWORD=" + secret.at("the root password in .vantle/mysql.env") +
                                 "\nMYSQL_PASSWORD=" + secret.at("the app's password in .vantle/mysql.env and "
                                                                 ".vantle/app.env") +
                                 "\n");

  ShopStack s(app);
  s.images() = {EnvOr("VANTLE_E2E_PROXY_IMAGE", "vantle-test/haproxy:standin"),
                EnvOr("VANTLE_E2E_MYSQL_IMAGE", "vantle-test/mysql:standin")};
  config::Config& c = s.settings();
  c.Name = "bake-secrets-" + id;
  c.ApplyDefaults();
  c.Mode = "bake";
  c.PublicDir = "public";
  c.HTTPPort = FreePort();
  c.Database.MySQL = true;
  c.Database.Port = FreePort();
  c.ConfigFiles = {{"config/app.ini", {}}};
  write("vantle.json", c.Marshal());
  const std::string image = stack::AppImage(c);
  struct TakeDown {
    ShopStack& s;
    std::string image;
    ~TakeDown() {
      s.Compose({"down", "--volumes", "--remove-orphans"});
      s.Engine({"image", "rm", "--force", image});
    }
  } take_down{s, image};

  ShopStack::Run up = s.Vantle({"up", "--plain"}, seconds(900));
  const std::string log = testing::ReadFile(app / ".vantle/up.log");
  if (up.code != 0 && std::string(GetParam().buildkit) == "1" && log.find("docker/dockerfile") != std::string::npos) {
    GTEST_SKIP() << "BuildKit cannot fetch the recipe's syntax frontend here (no registry)";
  }
  ASSERT_EQ(up.code, 0) << up.out << up.err << "\n--- .vantle/up.log ---\n" << log << s.Logs();
  ASSERT_THAT(testing::ReadFile(app / ".vantle/app.env"),
              ::testing::HasSubstr(secret.at("the app's password in .vantle/mysql.env and .vantle/app.env")));

  // The app runs with its configuration file mounted.
  s.settings().HTTPPort = c.HTTPPort;
  EXPECT_EQ(s.GetWhenUp("/", seconds(30)).body, secret.at("the configuration file") + "\n");

  std::map<std::string, std::string> saved = SavedImage(s, image, work.path() / "saved");
  ASSERT_FALSE(saved.empty());
  // The search finds what is meant to be there: the app's code.
  bool code_found = false;
  for (const auto& [file, bytes] : saved) code_found = code_found || bytes.find(visible) != std::string::npos;
  EXPECT_TRUE(code_found) << "the search does not see the app's own code";
  for (const auto& [what, marker] : secret) {
    for (const auto& [file, bytes] : saved) {
      EXPECT_EQ(bytes.find(marker), std::string::npos) << what << " is in " << file << " of the saved image";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builders, BakeSecrets,
                         ::testing::Values(Builder{"classic", "0"}, Builder{"buildkit", "1"}),
                         [](const ::testing::TestParamInfo<Builder>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantle::e2e
