#pragma once

// The real world the image tests need: a small image built for the run on
// the real engine and saved as a tar, and a catalog that lists it with its
// true id, sha256 and size. Needs DOCKER_HOST from scripts/engine.sh.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "catalog/catalog.h"
#include "digest/sha256.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace vantle::testing {

// Output without the time a step took (" 2s", " 1m05s" at the end of a
// line), which a busy machine adds to any step.
inline std::string WithoutTimes(const std::string& output) {
  static const std::regex time(R"( (\d+m\d\ds|\d+s)\n)");
  return std::regex_replace(output, time, "\n");
}

struct ImageWorld {
  TempDir dir;
  std::string tag;  // unique to the run
  std::string id;
  std::filesystem::path tar;
  std::string sha256;
  int64_t size = 0;
  std::string error;  // why the world could not be made

  // Built once per test program; later calls give the same world.
  static ImageWorld& Get() {
    static ImageWorld world;
    return world;
  }

  // The catalog listing the image, its tar on host.
  catalog::Catalog Catalog(const std::string& host) const {
    catalog::Catalog c;
    c.Version = 1;
    catalog::Image image;
    image.Tag = tag;
    image.Line = "8.5";
    image.ImageID = id;
    catalog::Tar t;
    t.Host = host;
    t.Project = "platform/images";
    t.Ref = "main";
    t.Path = "morvale/test-image.tar";
    t.SHA256 = sha256;
    t.Size = size;
    image.Tar = t;
    c.Images = {image};
    return c;
  }

  // Removes the image from the engine (a no-op when it is not there).
  void Remove() const { RunShell("docker image rm -f " + ShellQuote(tag)); }

  // Puts another image under the same tag: one Morvale never built.
  bool TagForeign() {
    dir.Write("foreign/Dockerfile", "FROM scratch\nCOPY stamp /stamp\nLABEL foreign=1\n");
    dir.Write("foreign/stamp", "foreign " + tag + "\n");
    ToolRun built = RunShell("DOCKER_BUILDKIT=0 docker build -q -t " + ShellQuote(tag) + " " +
                             ShellQuote((dir.path() / "foreign").string()));
    foreign_id = built.out.substr(0, built.out.find('\n'));
    return built.exit_code == 0;
  }
  std::string foreign_id;

 private:
  ImageWorld() {
    std::random_device random;
    std::string suffix = std::to_string(random()) + std::to_string(random());
    tag = "vantle-test/morvale-image:" + suffix;
    dir.Write("image/Dockerfile", "FROM scratch\nCOPY stamp /stamp\n");
    // Some kilobytes, so the tar is well above an LFS pointer's size.
    dir.Write("image/stamp", std::string(8192, 'v') + suffix + "\n");
    ToolRun built = RunShell("DOCKER_BUILDKIT=0 docker build -q -t " + ShellQuote(tag) + " " +
                             ShellQuote((dir.path() / "image").string()));
    if (built.exit_code != 0) {
      error = "docker build failed (DOCKER_HOST from scripts/engine.sh?): " + built.err;
      return;
    }
    tar = dir.path() / "saved.tar";
    ToolRun saved = RunShell("docker save -o " + ShellQuote(tar.string()) + " " + ShellQuote(tag));
    ToolRun inspected = RunShell("docker image inspect --format '{{.Id}}' " + ShellQuote(tag));
    if (saved.exit_code != 0 || inspected.exit_code != 0) {
      error = "docker save or inspect failed: " + saved.err + inspected.err;
      return;
    }
    id = inspected.out.substr(0, inspected.out.find('\n'));
    std::string content = ReadFile(tar);
    sha256 = digest::HexSha256(content);
    size = static_cast<int64_t>(content.size());
  }
  ~ImageWorld() {
    Remove();
    if (!foreign_id.empty()) RunShell("docker image rm -f " + ShellQuote(foreign_id));
  }
};

}  // namespace vantle::testing

#define VANTLE_REQUIRE_IMAGE_WORLD(world)                  \
  auto& world = ::vantle::testing::ImageWorld::Get();      \
  do {                                                     \
    if (!world.error.empty()) FAIL() << world.error;       \
  } while (false)
