/*
 * Judges how well the engine can run amd64 images and words the result as a single finding. The
 * engine's architecture decides first; for arm64 the system Vantle runs on then picks the branch.
 * On a Mac the answer depends on the engine's kind, and for Docker Desktop on its settings files
 * under the home folder. On Linux it depends on the names in the kernel's handler folder. Both
 * probes only read files, and a failed read becomes "undecided" or "no handler" rather than an
 * error.
 */
#include "check/arch.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "check/settings.h"
#include "engine/info.h"
#include "text/fields.h"

namespace vantle::check {
namespace {

// Shared by the "off" and the "could not tell" findings, since the same switch settles both.
const char kRosettaFix[] =
    "Fix: Docker Desktop, Settings, General: turn on \"Use Rosetta for x86_64/amd64 emulation on Apple Silicon\", "
    "then Apply & restart.";

Finding linuxEmulationFinding(const Env& env) {
  // An empty BinfmtDir means the kernel's own folder; a caller can point the probe at another one.
  std::filesystem::path folder = env.BinfmtDir.empty() ? std::string(kBinfmtDir) : env.BinfmtDir;
  if (hasAmd64Binfmt(folder)) {
    return {"engine.emulation", Status::OK,
            "arm64 machine: amd64 emulation is installed, so Morvale's images run emulated (slower, but real). The "
            "fallback runs native.",
            {}};
  }
  return {"engine.emulation",
          env.NeedsAmd64 ? Status::Fail : Status::Warn,
          "arm64 machine with no amd64 emulation, so Morvale's images and MySQL 5.6 cannot start.",
          {fmt::format("Fix: install QEMU's amd64 emulation once: docker run --privileged --rm {} --install amd64",
                       kQemuInstallerImage),
           "     Or use vantle up --fallback, which builds a native image."}};
}

}  // namespace

Finding archFindings(const Env& env, const engine::Info& info) {
  // Info.Arch is the engine's processor, not env.GOARCH, because the engine is what runs the
  // images. The comparison is exact, so an architecture spelled differently falls through to the
  // last return.
  if (info.Arch == "amd64") {
    return {"engine.arch", Status::OK, "This machine runs Morvale's amd64 images natively.", {}};
  }
  if (info.Arch == "arm64") {
    // From here on only the emulation is in question, so the branches report "engine.emulation"
    // instead of "engine.arch".
    if (env.GOOS == "darwin") return rosettaFinding(env, info);
    if (env.GOOS == "windows") {
      return {"engine.emulation",
              Status::Warn,
              "Windows on Arm: Morvale's amd64 images and MySQL 5.6 run emulated, which is slow. The fallback runs "
              "native.",
              {"For daily work use vantle up --fallback; run the real image before a release."}};
    }
    if (env.GOOS == "linux") return linuxEmulationFinding(env);
    // Any other system has no probe here, so the finding warns without claiming that emulation
    // exists and offers no fix.
    return {"engine.emulation", Status::Warn, "arm64 engine: Morvale's amd64 images run emulated, if at all.", {}};
  }
  return {"engine.arch",
          Status::Warn,
          "The engine's architecture is " + info.Arch + "; Morvale's images are amd64.",
          {"Use vantle up --fallback, which builds a native image."}};
}

Finding rosettaFinding(const Env& env, const engine::Info& info) {
  // Only Docker Desktop's setting is looked up. The other kinds get fixed wording, with a
  // condition such as "only when" where the answer depends on a setting that is not read.
  const std::string& kind = info.Kind;
  if (kind == engine::kKindColima) {
    return {"engine.emulation",
            Status::Warn,
            "Apple Silicon: Colima runs amd64 images with Rosetta only when started for it.",
            {"Fix: colima stop, then: colima start --vm-type vz --vz-rosetta"}};
  }
  if (kind == engine::kKindPodman) {
    return {"engine.emulation",
            Status::Warn,
            "Apple Silicon: Podman's machine runs Morvale's amd64 images with Rosetta when it is on, else on slower "
            "QEMU emulation.",
            {"To use Rosetta (macOS 26 or later): podman machine ssh \"sudo touch /etc/containers/enable-rosetta\",",
             "then podman machine stop and podman machine start. Or use vantle up --fallback, which runs native."}};
  }
  if (kind == engine::kKindOrbStack) {
    return {"engine.emulation", Status::OK, "Apple Silicon: OrbStack runs Morvale's amd64 images with Rosetta.", {}};
  }
  if (kind == engine::kKindDockerDesktop) {
    RosettaSetting rosetta = dockerDesktopRosetta(env.Home);
    // Three outcomes: decided and on is OK, decided and off warns that QEMU is in use, and
    // undecided warns without saying which one runs. On means nothing unless Decided is true.
    if (rosetta.Decided && rosetta.On) {
      return {"engine.emulation", Status::OK,
              "Apple Silicon: Docker Desktop runs Morvale's amd64 images with Rosetta.", {}};
    }
    if (rosetta.Decided) {
      return {"engine.emulation",
              Status::Warn,
              "Apple Silicon: Rosetta is off in Docker Desktop, so Morvale's amd64 images run on slow QEMU emulation.",
              {kRosettaFix}};
    }
    return {"engine.emulation",
            Status::Warn,
            "Apple Silicon: Vantle could not tell whether Docker Desktop uses Rosetta for amd64 images.",
            {kRosettaFix}};
  }
  if (kind == engine::kKindRancherDesktop) {
    return {"engine.emulation",
            Status::Warn,
            "Apple Silicon: Rancher Desktop runs amd64 images with Rosetta only when it is turned on.",
            {"Fix: Rancher Desktop, Preferences, Virtual Machine: choose VZ, and under Emulation turn on Rosetta "
             "support."}};
  }
  // Reached by every kind not named above; with no known switch to point at, the fix stays empty.
  return {"engine.emulation", Status::Warn, "Apple Silicon: Morvale's amd64 images run emulated. The fallback runs native.",
          {}};
}

RosettaSetting dockerDesktopRosetta(const std::filesystem::path& home) {
  const std::filesystem::path folder = home / "Library" / "Group Containers" / "group.com.docker";
  // The order is the precedence: the first file that holds a boolean answer wins. If
  // settings-store.json lacks the key and settings.json has it as true, the result is {true,
  // true}.
  for (const char* name : {"settings-store.json", "settings.json"}) {
    std::ifstream file(folder / name, std::ios::binary);
    if (!file) continue;
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) continue;
    // With exceptions off, malformed text gives a discarded value, which is not an object, so a
    // half-written file is skipped like a missing one.
    nlohmann::json doc = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) continue;
    // Docker Desktop renamed the key between releases; either spelling may be there.
    for (const char* key : {"UseVirtualizationFrameworkRosetta", "useVirtualizationFrameworkRosetta"}) {
      auto it = doc.find(key);
      // A value of another type, such as the string "true", does not count as an answer and the
      // search goes on.
      if (it != doc.end() && it->is_boolean()) return {it->get<bool>(), true};
    }
  }
  // Both members keep their false defaults, which the caller reads as "could not tell".
  return {};
}

bool hasAmd64Binfmt(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;
  // The non-throwing increment turns the iterator into the end iterator on an error, so a listing
  // that breaks off also ends in false.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = text::Lower(it->path().filename().string());
    // The processor's name may stand anywhere, as in "qemu-x86_64", but "rosetta" must be the
    // whole name. Names are lowercased first, so the needles must stay lower case.
    if (name.find("x86_64") != std::string::npos || name.find("x86-64") != std::string::npos || name == "rosetta") {
      return true;
    }
  }
  return false;
}

}  // namespace vantle::check
