// image list, verify and get --file against the real engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/image/image_world.h"
#include "engine/runner.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Follows one image tag through its states in a real engine: absent, loaded from a tar, replaced
// by a foreign image and put back with --force. The engine is the state the steps share, so each
// block relies on what the earlier ones left there and can't be reordered. Each command runs in a
// Fixture of its own, with a fresh directory, cache and output buffer, so matched text can't come
// from an earlier step. A Fixture hands out a pointer to its runner and a reference to the world:
// the world must outlive it, and it must not be copied.
struct Fixture {
  TempDir dir;
  engine::ExecRunner runner;
  testing::TestApp t;
  explicit Fixture(const testing::ImageWorld& world) : t(dir.str()) {
    t.app.Runner = &runner;
    t.app.Catalog = [&world] { return world.Catalog("images.test"); };
    t.env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
  }
};

TEST(ImageOnEngine, FileRoadVerifyAndList) {
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  const std::string short_id = catalog::ShortID(world.id);
  // An earlier run may have left the tag in the engine, and the first checks need it absent.
  world.Remove();

  Fixture absent(world);
  EXPECT_EQ(absent.t.Run({"image", "verify", world.tag}), 1);
  EXPECT_THAT(absent.t.out.str(), HasSubstr("[FAIL] " + world.tag + " is not on this computer.\n"));
  Fixture absent_list(world);
  EXPECT_EQ(absent_list.t.Run({"image", "list", "--json"}), 0);
  auto doc = nlohmann::json::parse(absent_list.t.out.str());
  EXPECT_EQ(doc["engine_running"], true);
  // The key is left out altogether for an absent image, so readers of the JSON must test for it.
  EXPECT_FALSE(doc["images"][0].contains("local_id"));

  // A corrupted copy is refused before the engine sees it.
  Fixture corrupt(world);
  std::string bytes = testing::ReadFile(world.tar);
  // Flipping one bit keeps the length the same, so a size check alone would not notice: a
  // 1000-byte tar differs only in byte 500.
  bytes[bytes.size() / 2] ^= 1;
  auto copy = corrupt.dir.Write("copy.tar", bytes);
  EXPECT_EQ(corrupt.t.Run({"image", "get", world.tag, "--file", copy.string()}), 1);
  EXPECT_THAT(corrupt.t.out.str(), HasSubstr("Do not load it; download it again.\n"));
  Fixture still_absent(world);
  EXPECT_EQ(still_absent.t.Run({"image", "verify", world.tag, "--file", copy.string()}), 1);

  Fixture get(world);
  EXPECT_EQ(get.t.Run({"image", "get", world.tag, "--file", world.tar.string(), "--keep"}), 0) << get.t.out.str();
  EXPECT_THAT(get.t.out.str(), HasSubstr("[ OK ] Load   loaded into docker\n"
                                         "  [ OK ] Id     " + short_id + " matches Morvale\n\n"
                                         "  " + world.tag + " is Morvale's own, byte for byte. Next: vantle up\n\n"));
  // With --file the tar is the user's own, so even --keep has no fetched copy to report.
  EXPECT_THAT(get.t.out.str(), ::testing::Not(HasSubstr("The tar is kept at")));

  Fixture again(world);
  EXPECT_EQ(again.t.Run({"image", "get", world.tag, "--file", world.tar.string()}), 0);
  EXPECT_THAT(again.t.out.str(), HasSubstr(" is already here and matches Morvale (" + short_id + "). Nothing to do.\n"));

  Fixture verify(world);
  EXPECT_EQ(verify.t.Run({"image", "verify", world.tag}), 0);
  EXPECT_THAT(verify.t.out.str(), HasSubstr("[ OK ] " + world.tag + " matches Morvale (image id " + short_id + ")\n"));
  Fixture verify_file(world);
  EXPECT_EQ(verify_file.t.Run({"image", "verify", world.tag, "--file", world.tar.string()}), 0);

  Fixture list(world);
  EXPECT_EQ(list.t.Run({"image", "list"}), 0);
  EXPECT_THAT(list.t.out.str(), HasSubstr("here, matches Morvale (" + short_id + ")\n"));
  Fixture json(world);
  EXPECT_EQ(json.t.Run({"image", "list", "--json"}), 0);
  doc = nlohmann::json::parse(json.t.out.str());
  EXPECT_EQ(doc["images"][0]["local_id"], world.id);
  EXPECT_EQ(doc["images"][0]["matches"], true);

  // Every later step needs the tag to point at another image; otherwise verify would still return
  // 0.
  ASSERT_TRUE(world.TagForeign());
  Fixture foreign(world);
  EXPECT_EQ(foreign.t.Run({"image", "verify", world.tag}), 1);
  EXPECT_THAT(foreign.t.out.str(), HasSubstr(" is here, but it is not the build Morvale runs ("));
  EXPECT_THAT(foreign.t.out.str(), HasSubstr(", Morvale's is " + short_id + ").\n"));
  Fixture foreign_list(world);
  // A mismatch is only reported by list, which still exits 0, while verify above turns it into
  // exit code 1.
  EXPECT_EQ(foreign_list.t.Run({"image", "list"}), 0);
  EXPECT_THAT(foreign_list.t.out.str(), HasSubstr("here, but not the build Morvale runs (vantle image get replaces it)\n"));

  // --force loads Morvale's own over the foreign one.
  Fixture force(world);
  EXPECT_EQ(force.t.Run({"image", "get", world.tag, "--file", world.tar.string(), "--force"}), 0) << force.t.out.str();
  Fixture restored(world);
  EXPECT_EQ(restored.t.Run({"image", "verify", world.tag}), 0);
}

}  // namespace
}  // namespace vantle::cli
