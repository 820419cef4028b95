/*
 * Tests the image catalog: decoding its JSON, finding an image by tag, choosing a fallback,
 * reading the PHP line from a reference and comparing image ids. EmbeddedContent pins the built-in
 * catalog value by value, and several other tests load that catalog as their data, so a change to
 * it must be carried into the constants and tables here. Tests of ordering and missing fallbacks
 * build small catalogs with the image helper instead.
 */
#include "catalog/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/settings.h"

namespace vantle::catalog {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The first built-in image has both an image id and a config id, and Matches accepts either, so
// the two must differ for the tests to tell.
const std::string kImageID = "sha256:950dcf67937ab1b305d9610e7cce4b7a7282829194c96e0476ecdbabfca71946";
const std::string kConfigID = "sha256:b16ed6f87356d2f8149bb26e2866a6cb2e2c267a19f928211a4aa77350a6c698";
// Each fallback carries a tag and a digest; updating one in the catalog means updating it here
// too.
const std::string kFallback85 =
    "docker.io/library/php:8.5.12-apache@sha256:08af36df144462d84c7f16190557eec06cb9f656882685610b712a15eec54d46";
const std::string kFallback84 =
    "docker.io/library/php:8.4.27-apache@sha256:884f64b47174de2c0e813270fe7b24a18605729fcebe201302d98c38805530d0";

// Sets only what the fallback rules look at; the ids stay empty and there is no tar.
Image image(std::string tag, std::string line, std::string fallback = "") {
  Image i;
  i.Tag = std::move(tag);
  i.Line = std::move(line);
  i.Fallback = std::move(fallback);
  return i;
}

TEST(Catalog, EmbeddedContent) {
  Catalog c = MustLoad();
  EXPECT_EQ(c.Version, 1);
  // Stops the test if the count is wrong, because both images are taken by index below.
  ASSERT_EQ(c.Images.size(), 2u);

  const Image& first = c.Images[0];
  EXPECT_EQ(first.Tag, "morvale/php-apache:8.5r3");
  EXPECT_EQ(first.Line, "8.5");
  EXPECT_EQ(first.ImageID, kImageID);
  EXPECT_EQ(first.ConfigID, kConfigID);
  EXPECT_EQ(first.Platform, "linux/amd64");
  EXPECT_EQ(first.PHP, "8.5.12");
  EXPECT_EQ(first.MorvaleCommit, "2781aaba0a5f22ca2b4fb827079b00f627799f12");
  EXPECT_EQ(first.Notes, "Oracle Instant Client 21.7 with oci8 3.4.1; no opcache (Morvale's 8.5 build leaves it out)");
  ASSERT_TRUE(first.Tar.has_value());
  // Host and project are compared with the constants from the settings, so the catalog and the
  // settings cannot drift apart unnoticed.
  EXPECT_EQ(first.Tar->Host, kImageServerHost);
  EXPECT_EQ(first.Tar->Project, kImagesProject);
  EXPECT_TRUE(first.Tar->Project.ends_with("/images"));
  EXPECT_EQ(first.Tar->Ref, "main");
  EXPECT_EQ(first.Tar->Path, "morvale/morvale-php8.5r3-apache.tar");
  EXPECT_EQ(first.Tar->SHA256, "61cbd26f1912aacef519cb7ce1da1e5b5921162def5598f72c5457e6d93729fd");
  EXPECT_EQ(first.Tar->Size, 397242368);
  EXPECT_EQ(first.Fallback, kFallback85);

  const Image& second = c.Images[1];
  EXPECT_EQ(second.Tag, "morvale/php-apache:8.4r5");
  EXPECT_EQ(second.Line, "8.4");
  // Empty ids are valid for a listed image. The Matches test relies on them to show that such an
  // image matches nothing.
  EXPECT_EQ(second.ImageID, "");
  EXPECT_EQ(second.ConfigID, "");
  EXPECT_EQ(second.Platform, "linux/amd64");
  EXPECT_EQ(second.PHP, "8.4.27");
  EXPECT_EQ(second.MorvaleCommit, "");
  EXPECT_EQ(second.Notes,
            "Vantle knows this line's fallback only; its image id and download join the catalog when they are "
            "published");
  EXPECT_FALSE(second.Tar.has_value());
  EXPECT_EQ(second.Fallback, kFallback84);

  // Runs over the whole list, so an image added later must also take its fallback from the public
  // registry.
  for (const auto& image : c.Images) {
    EXPECT_THAT(image.Fallback, StartsWith(std::string(kPublicRegistry) + "/library/php:")) << image.Tag;
  }
}

TEST(Catalog, BrokenDocumentsAreWrapped) {
  const std::string prefix = "Vantle's image catalog is broken (a bug; please report it): ";
  // Each cause names the path to the value and the type found there; a fault in the document as a
  // whole, such as a list at the top, has no path.
  struct Case {
    std::string document, cause;
  } cases[] = {
      {R"({"version": 1, "images": [{"tag": 5}]})", "images[0].tag: cannot read number as a text"},
      {R"({"version": "1"})", "version: cannot read string as an integer of its range"},
      {R"({"images": [{"tar": {"size": 1.5}}]})", "images[0].tar.size: cannot read number as an integer of its range"},
      {R"({"images": {}})", "images: cannot read object as a list"},
      {R"([])", "cannot read array as an object"},
  };
  for (const auto& c : cases) {
    auto got = LoadFrom(c.document);
    ASSERT_FALSE(got.has_value()) << c.document;
    EXPECT_EQ(got.error().message(), prefix + c.cause);
    // The message has the prefix, while cause() keeps the bare reason, so callers can get at it
    // without cutting text.
    ASSERT_NE(got.error().cause(), nullptr);
    EXPECT_EQ(got.error().cause()->message(), c.cause);
  }
  auto syntax = LoadFrom("{\"version\": 1,");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_THAT(syntax.error().message(), StartsWith(prefix + "[json.exception.parse_error"));
}

TEST(Catalog, DecodingIgnoresUnknownKeysAndNulls) {
  // Keys are matched without regard to case, as "Tag" and "LINE" show. A null counts as an absent
  // key, so the tar stays unset and the fallback empty.
  auto got = LoadFrom(R"({"version": 1, "extra": [1], "images": [
      {"Tag": "a:1.0", "tar": null, "future": {"x": 1}, "fallback": null, "LINE": "1.0"}]})");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->Images.size(), 1u);
  EXPECT_EQ(got->Images[0].Tag, "a:1.0");
  EXPECT_EQ(got->Images[0].Line, "1.0");
  EXPECT_FALSE(got->Images[0].Tar.has_value());
  EXPECT_EQ(got->Images[0].Fallback, "");
}

TEST(Catalog, Find) {
  Catalog c = MustLoad();
  // Whatever follows an @ is dropped before comparing, even when it is empty. The rest must be
  // equal character for character, so another case, a registry in front or a leading space finds
  // nothing.
  struct Case {
    std::string tag;
    std::string want;  // the found tag, or "" for none
  } cases[] = {
      {"morvale/php-apache:8.5r3", "morvale/php-apache:8.5r3"},
      {"morvale/php-apache:8.5r3@sha256:0123", "morvale/php-apache:8.5r3"},
      {"morvale/php-apache:8.4r5@", "morvale/php-apache:8.4r5"},
      {"morvale/php-apache:8.5R3", ""},
      {"registry.example.org/morvale/php-apache:8.5r3", ""},
      {" morvale/php-apache:8.5r3", ""},
      {"", ""},
  };
  for (const auto& c2 : cases) {
    auto found = c.Find(c2.tag);
    EXPECT_EQ(found ? found->Tag : "", c2.want) << c2.tag;
  }
}

TEST(Catalog, FallbackFor) {
  Catalog c = MustLoad();
  const std::string lines = "(it has one for PHP 8.5 and 8.4)";
  struct Case {
    std::string reference, fallback, line, error;
  } cases[] = {
      {"morvale/php-apache:8.5r3", kFallback85, "8.5", ""},
      {"morvale/php-apache:8.4r5", kFallback84, "8.4", ""},
      {"morvale/php-apache:8.5r9", kFallback85, "8.5", ""},
      {"php:8.4.1-apache", kFallback84, "8.4", ""},
      {"morvale/php-apache:7.4r1", "", "7.4", "Vantle has no fallback for morvale/php-apache:7.4r1 yet " + lines},
      {"php", "", "", "Vantle has no fallback for php yet " + lines},
  };
  for (const auto& c2 : cases) {
    Fallback got = c.FallbackFor(c2.reference);
    EXPECT_EQ(got.Reference, c2.fallback) << c2.reference;
    EXPECT_EQ(got.Line, c2.line) << c2.reference;
    // On failure the reference is empty and Err is set, while Line still holds what could be read.
    EXPECT_EQ(got.Err ? got.Err->message() : "", c2.error) << c2.reference;
  }
}

TEST(Catalog, ListedTagWithoutItsOwnFallbackTakesItsLines) {
  Catalog c;
  // The first image has no fallback of its own and two others of its line do; the earlier one in
  // the list wins.
  c.Images = {image("m:9.1r1", "9.1"),
              image("m:9.1r2", "9.1", "first-9.1"),
              image("m:9.1r3", "9.1", "second-9.1")};
  Fallback got = c.FallbackFor("m:9.1r1");
  EXPECT_EQ(got.Reference, "first-9.1");
  EXPECT_EQ(got.Line, "9.1");
  EXPECT_FALSE(got.Err.has_value());
}

TEST(Catalog, Lines) {
  // Images without a fallback are left out and repeated lines merged. The order is descending as
  // text, not as numbers, which puts 10.0 after 8.4 because "1" sorts before "8".
  struct Case {
    std::vector<Image> images;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{image("", "8.5"), image("", "8.4")}, {}},
      {{image("", "8.4", "a"), image("", "10.0", "b"), image("", "8.5", "c"),
        image("", "8.4", "d")},
       {"8.5", "8.4", "10.0"}},
  };
  for (const auto& c : cases) {
    Catalog catalog;
    catalog.Images = c.images;
    EXPECT_EQ(catalog.Lines(), c.want);
  }
  Catalog none;
  none.Images = {image("m:8.5r1", "8.5")};
  Fallback got = none.FallbackFor("m:8.5r1");
  ASSERT_TRUE(got.Err.has_value());
  // With no fallback anywhere the list of lines is empty, so nothing stands between "PHP " and the
  // bracket.
  EXPECT_EQ(got.Err->message(), "Vantle has no fallback for m:8.5r1 yet (it has one for PHP )");
  EXPECT_EQ(MustLoad().Lines(), (std::vector<std::string>{"8.5", "8.4"}));
}

TEST(Catalog, LineOf) {
  // The line is two numbers joined by a dot, so 8.5.12 gives 8.5 and "8." gives nothing. Port 5000
  // is passed over for lack of a dot, but 12.34 after a host is taken even though it is not in a
  // tag.
  struct Case {
    std::string reference, want;
  } cases[] = {
      {"morvale/php-apache:8.5r3", "8.5"}, {"php:8.5.12-apache", "8.5"}, {"php", ""}, {"php:latest", ""},
      {"localhost:5000/php:8.3", "8.3"},   {"host:12.34/x", "12.34"},    {"x:8.", ""}, {"php:10.0-cli", "10.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(LineOf(c.reference), c.want) << c.reference;
}

TEST(Catalog, Matches) {
  Catalog c = MustLoad();
  const Image& first = c.Images[0];
  const Image& second = c.Images[1];
  // Drops the 7 characters of "sha256:".
  const std::string bare = kImageID.substr(7);
  // Blanks around the id are ignored and the prefix may be missing, but it must be lower case and
  // appear once at most.
  struct Case {
    std::string id;
    bool first;
  } cases[] = {
      {kImageID, true},
      {"  " + kImageID + "\n", true},
      {bare, true},
      {kConfigID, true},
      {" " + kConfigID.substr(7) + " ", true},
      {"SHA256:" + bare, false},
      {"sha256:" + kImageID, false},
      {"", false},
      {"   ", false},
      {"sha256:", false},
  };
  for (const auto& c2 : cases) {
    EXPECT_EQ(first.Matches(c2.id), c2.first) << c2.id;
    // The second image has empty ids, so the blank rows and the lone prefix would match it if
    // empty were compared with empty.
    EXPECT_FALSE(second.Matches(c2.id)) << c2.id;
  }
  EXPECT_FALSE(Image{}.Matches(""));
}

TEST(Catalog, BareAndShortID) {
  // The two differ on a leading space: bareID trims it and then removes the prefix, whereas
  // ShortID does not find the prefix behind it and keeps the first 12 characters as they are, "
  // sha256:950d". An upper-case prefix is left in place by both, and ids shorter than 12 come back
  // whole.
  struct Case {
    std::string id, bare, short_id;
  } cases[] = {
      {kImageID, kImageID.substr(7), "950dcf67937a"},
      {" " + kImageID, kImageID.substr(7), " sha256:950d"},
      {"sha256:", "", ""},
      {"sha256", "sha256", "sha256"},
      {"abc", "abc", "abc"},
      {"SHA256:abcdef0123456789", "SHA256:abcdef0123456789", "SHA256:abcde"},
      {"0123456789abcdef", "0123456789abcdef", "0123456789ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bareID(c.id), c.bare) << c.id;
    EXPECT_EQ(ShortID(c.id), c.short_id) << c.id;
  }
}

}  // namespace
}  // namespace vantle::catalog
