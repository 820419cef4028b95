// The example app's committed settings are what `vantle init` guesses from its
// files, plus the two things no guess can know: its configuration file's
// required keys and its smoke-test request.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "config/guess.h"
#include "config/keys.h"
#include "support/temp_dir.h"

namespace vantle {
namespace {

const std::filesystem::path kShop = std::filesystem::path(VANTLE_SOURCE_DIR) / "examples" / "shop";

TEST(ExampleApp, SettingsAreTheGuessPlusConfigFilesAndTest) {
  config::Loaded loaded = config::Load(kShop);
  ASSERT_FALSE(loaded.error) << loaded.error->message();
  ASSERT_TRUE(loaded.config);

  config::Config guessed = config::Guess(kShop);
  guessed.ConfigFiles = loaded.config->ConfigFiles;
  guessed.Test = loaded.config->Test;

  EXPECT_EQ(guessed.Marshal(), testing::ReadFile(kShop / "vantle.json"));
}

TEST(ExampleApp, GuessFindsEveryRoad) {
  config::Config guessed = config::Guess(kShop);
  EXPECT_EQ(guessed.PublicDir, "public");
  EXPECT_EQ(guessed.BuildScript, "build.sh");
  EXPECT_EQ(guessed.Deployments, "deployments/");
  EXPECT_EQ(guessed.Writable, (std::vector<std::string>{"storage", "bootstrap/cache"}));
  EXPECT_TRUE(guessed.Database.MySQL);
  ASSERT_EQ(guessed.Cron.size(), 1u);
  EXPECT_EQ(guessed.Cron[0].Command, "php artisan schedule:run");
}

// The configuration file's example leaves exactly the password blank, so a
// copy made from it is reported until the password is filled in.
TEST(ExampleApp, ConfigFileExampleLacksOnlyThePassword) {
  config::Loaded loaded = config::Load(kShop);
  ASSERT_TRUE(loaded.config);
  ASSERT_EQ(loaded.config->ConfigFiles.size(), 1u);
  const config::ConfigFile& file = loaded.config->ConfigFiles[0];
  EXPECT_EQ(file.Path, "config/app.ini");

  testing::TempDir folder;
  std::filesystem::path copy = folder.Write("app.ini", testing::ReadFile(kShop / "config/app.ini.example"));
  auto missing = config::MissingKeys(copy, file.RequiredKeys);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, (std::vector<std::string>{"database.password"}));
}

}  // namespace
}  // namespace vantle
