/*
 * Pins the exact text and severity of the findings about running amd64 images on a given engine
 * architecture. The tests fill an Env and an engine::Info by hand, pass them to archFindings and
 * compare the rendered result as one string, so a change of wording there has to be repeated here.
 * Host state is simulated with files: Docker Desktop's settings lie under a temporary home, and
 * the kernel's emulation handlers are entries in a temporary folder. The last two tests call the
 * helpers hasAmd64Binfmt and dockerDesktopRosetta directly for unusable input.
 */
#include "check/arch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/findings_text.h"
#include "support/temp_dir.h"

namespace vantle::check {
namespace {

using testing::TempDir;

// Shared by the two Docker Desktop warnings, Rosetta off and Rosetta unknown, since both need the
// same remedy.
const std::string kRosettaFix =
    "Fix: Docker Desktop, Settings, General: turn on \"Use Rosetta for x86_64/amd64 emulation on Apple Silicon\", "
    "then Apply & restart.";
// Relative to the home folder. The trailing slash matters because file names are appended to it
// directly.
const std::string kDesktopSettings = "Library/Group Containers/group.com.docker/";

// A running arm64 engine of the given kind; the second table overwrites Arch to reach the other
// architectures.
engine::Info arm64(std::string kind) {
  engine::Info info;
  info.Running = true;
  info.Kind = std::move(kind);
  info.Arch = "arm64";
  return info;
}

// With darwin and arm64 fixed, the engine's kind picks the advice, and for Docker Desktop its
// settings files decide as well.
TEST(ArchFindings, AppleSiliconByKind) {
  struct Case {
    std::string name;
    std::string kind;
    std::map<std::string, std::string> home_files;  // Docker Desktop's settings files
    std::string want;
  };
  // For Docker Desktop the order of files is under test. When settings-store.json says false and
  // settings.json says true, the result is "off", so the first file wins. When settings-store.json
  // cannot be parsed, settings.json decides. The key starts with a capital U in the first file and
  // a small u in the second.
  const std::vector<Case> cases = {
      {"colima", "Colima", {},
       "engine.emulation [warn] Apple Silicon: Colima runs amd64 images with Rosetta only when started for it.\n"
       "Fix: colima stop, then: colima start --vm-type vz --vz-rosetta"},
      {"podman", "Podman", {},
       "engine.emulation [warn] Apple Silicon: Podman's machine runs Morvale's amd64 images with Rosetta when it is "
       "on, else on slower QEMU emulation.\n"
       "To use Rosetta (macOS 26 or later): podman machine ssh \"sudo touch /etc/containers/enable-rosetta\",\n"
       "then podman machine stop and podman machine start. Or use vantle up --fallback, which runs native."},
      {"orbstack", "OrbStack", {},
       "engine.emulation [ok] Apple Silicon: OrbStack runs Morvale's amd64 images with Rosetta."},
      {"docker desktop, rosetta on",
       "Docker Desktop",
       {{"settings-store.json", R"({"UseVirtualizationFrameworkRosetta": true})"}},
       "engine.emulation [ok] Apple Silicon: Docker Desktop runs Morvale's amd64 images with Rosetta."},
      {"docker desktop, rosetta off",
       "Docker Desktop",
       {{"settings-store.json", R"({"UseVirtualizationFrameworkRosetta": false})"},
        {"settings.json", R"({"useVirtualizationFrameworkRosetta": true})"}},
       "engine.emulation [warn] Apple Silicon: Rosetta is off in Docker Desktop, so Morvale's amd64 images run on "
       "slow QEMU emulation.\n" +
           kRosettaFix},
      {"docker desktop, older settings file decides",
       "Docker Desktop",
       {{"settings-store.json", "{not json"}, {"settings.json", R"({"useVirtualizationFrameworkRosetta": true})"}},
       "engine.emulation [ok] Apple Silicon: Docker Desktop runs Morvale's amd64 images with Rosetta."},
      {"docker desktop, no settings", "Docker Desktop", {},
       "engine.emulation [warn] Apple Silicon: Vantle could not tell whether Docker Desktop uses Rosetta for amd64 "
       "images.\n" +
           kRosettaFix},
      {"rancher desktop", "Rancher Desktop", {},
       "engine.emulation [warn] Apple Silicon: Rancher Desktop runs amd64 images with Rosetta only when it is turned "
       "on.\nFix: Rancher Desktop, Preferences, Virtual Machine: choose VZ, and under Emulation turn on Rosetta "
       "support."},
      {"another engine", "Docker Engine", {},
       "engine.emulation [warn] Apple Silicon: Morvale's amd64 images run emulated. The fallback runs native."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, or one case's settings would decide the next one's result.
    TempDir home;
    for (const auto& [name, content] : c.home_files) home.Write(kDesktopSettings + name, content);
    Env env;
    env.GOOS = "darwin";
    env.Home = home.str();
    EXPECT_EQ(Text(archFindings(env, arm64(c.kind))), c.want);
  }
}

// On Linux without a handler, NeedsAmd64 turns the same message from a warning into a failure. The
// amd64 case uses darwin to show that a native engine is settled by its architecture, without the
// Apple Silicon advice.
TEST(ArchFindings, ByArchitectureAndSystem) {
  const std::string emulation_missing =
      "arm64 machine with no amd64 emulation, so Morvale's images and MySQL 5.6 cannot start.\n"
      "Fix: install QEMU's amd64 emulation once: docker run --privileged --rm "
      "registry.example.org/qemu/binfmt-installer:latest --install amd64\n"
      "     Or use vantle up --fallback, which builds a native image.";
  struct Case {
    std::string name;
    std::string goos;
    std::string arch;
    // The entry's name is what counts: "register", "status" and "qemu-riscv64" do not amount to
    // amd64 emulation, while "qemu-x86_64" and "Rosetta" do.
    std::vector<std::string> handlers;  // entries of the binfmt folder
    bool needs_amd64;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"amd64", "darwin", "amd64", {}, false,
       "engine.arch [ok] This machine runs Morvale's amd64 images natively."},
      {"linux with qemu", "linux", "arm64", {"register", "status", "qemu-x86_64"}, true,
       "engine.emulation [ok] arm64 machine: amd64 emulation is installed, so Morvale's images run emulated (slower, "
       "but real). The fallback runs native."},
      {"linux with rosetta", "linux", "arm64", {"Rosetta"}, true,
       "engine.emulation [ok] arm64 machine: amd64 emulation is installed, so Morvale's images run emulated (slower, "
       "but real). The fallback runs native."},
      {"linux without handler, amd64 needed", "linux", "arm64", {"register", "status", "qemu-riscv64"}, true,
       "engine.emulation [fail] " + emulation_missing},
      {"linux without handler, amd64 not needed", "linux", "arm64", {}, false,
       "engine.emulation [warn] " + emulation_missing},
      {"windows on arm", "windows", "arm64", {}, true,
       "engine.emulation [warn] Windows on Arm: Morvale's amd64 images and MySQL 5.6 run emulated, which is slow. "
       "The fallback runs native.\nFor daily work use vantle up --fallback; run the real image before a release."},
      {"other system", "freebsd", "arm64", {}, true,
       "engine.emulation [warn] arm64 engine: Morvale's amd64 images run emulated, if at all."},
      {"other architecture", "linux", "s390x", {}, true,
       "engine.arch [warn] The engine's architecture is s390x; Morvale's images are amd64.\n"
       "Use vantle up --fallback, which builds a native image."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir binfmt;
    // Every entry gets the same content, so differences between cases come from the names alone.
    for (const std::string& name : c.handlers) binfmt.Write(name, "enabled\n");
    Env env;
    env.GOOS = c.goos;
    env.BinfmtDir = binfmt.str();
    env.NeedsAmd64 = c.needs_amd64;
    engine::Info info = arm64("Docker Engine");
    info.Arch = c.arch;
    EXPECT_EQ(Text(archFindings(env, info)), c.want);
  }
}

// A folder that does not exist means no handler, not an error. The empty file then shows that the
// x86-64 spelling with a hyphen matches too, whatever the file holds.
TEST(HasAmd64Binfmt, MissingFolderHasNone) {
  TempDir dir;
  EXPECT_FALSE(hasAmd64Binfmt(dir.path() / "absent"));
  dir.Write("x86-64-handler", "");
  EXPECT_TRUE(hasAmd64Binfmt(dir.path()));
}

// Both files are valid JSON but unusable: one has a string where a boolean belongs, the other is
// an array without keys. Decided stays false, which keeps "unknown" apart from a setting that is
// really off.
TEST(DockerDesktopRosetta, KeyMustBeTrueOrFalse) {
  TempDir home;
  home.Write(kDesktopSettings + "settings-store.json", R"({"UseVirtualizationFrameworkRosetta": "yes"})");
  home.Write(kDesktopSettings + "settings.json", R"([true])");
  RosettaSetting setting = dockerDesktopRosetta(home.path());
  EXPECT_FALSE(setting.On);
  EXPECT_FALSE(setting.Decided);
}

}  // namespace
}  // namespace vantle::check
