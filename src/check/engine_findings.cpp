/*
 * Turns what engine detection found into findings with titles and pasteable fixes. engineFindings
 * works as a ladder: a missing or silent engine ends the list early, and only a running one goes
 * on to runningFindings, which adds version, Compose and container system findings. The wording
 * helpers choose by the engine's kind, by the command in use and by the system, testing the
 * specific cases before the general ones, so the order of their tests matters. Nothing here runs a
 * command; it all comes from the Info passed in.
 */
#include "check/engine_findings.h"

#include <fmt/format.h>

#include "check/settings.h"
#include "engine/detect.h"
#include "text/fields.h"

namespace vantle::check {
namespace {

// Narrower than "uses the docker command": Colima, OrbStack and Rancher Desktop are not in it, so
// they get no Docker version warning.
bool isDockerKind(std::string_view kind) {
  return kind == engine::kKindDockerDesktop || kind == engine::kKindDockerEngine;
}

std::string dockerDesktopLine() {
  // Begins with five blanks because installFix places it as a continuation line under a "Fix:"
  // line.
  return fmt::format("     ({}; it needs a paid subscription at a university this size).", kDockerDesktopURL);
}

// "linux/arm64, rootless, in a podman machine, context colima": what a
// developer needs to recognise the set-up at a glance.
std::string runningDetail(const engine::Info& info) {
  // Without an OSType the slash is left out too, so the text starts with the architecture alone.
  std::string detail = info.OSType.empty() ? info.Arch : info.OSType + "/" + info.Arch;
  if (info.Kind == engine::kKindPodman) {
    detail += info.Rootless ? ", rootless" : ", rootful";
    if (info.Machine) detail += ", in a podman machine";
    // Kind and Binary can differ: Podman may be the engine while the docker command is what
    // reaches it.
    if (info.Binary == "docker") detail += ", through the docker command";
  }
  // The default context is left out, since naming it would tell the reader nothing.
  if (!info.Context.empty() && info.Context != "default") detail += ", context " + info.Context;
  return detail;
}

Finding composeFinding(std::string_view goos, const engine::Info& info) {
  const int major = engine::MajorVersion(info.Compose);
  // Tested before the version, because info.Compose then holds podman-compose's own number, which
  // must not be measured against Docker Compose's v2.
  if (info.ComposeProvider == "podman-compose") {
    return {"engine.compose", Status::Fail,
            "podman compose runs podman-compose " + info.Compose +
                ", which Vantle does not drive; Vantle needs Docker Compose v2.",
            composeFix(goos, info)};
  }
  if (!info.Compose.empty() && major >= 2) {
    // Asked only once the version is good enough: a missing or old Compose is reported first, and
    // the socket shows up on a later check.
    if (info.SocketMissing) {
      return {"engine.compose", Status::Fail,
              "Docker Compose " + info.Compose +
                  " is here, but Podman's API socket is off, and Compose talks to Podman through it.",
              socketFix(info)};
    }
    if (info.ComposeProvider == "docker-compose") {
      return {"engine.compose", Status::OK, "Docker Compose " + info.Compose + " is here (podman compose runs it).", {}};
    }
    return {"engine.compose", Status::OK, "Docker Compose " + info.Compose + " is here.", {}};
  }
  // A version is known but its major is below 2; an empty version falls through to "missing".
  if (!info.Compose.empty()) {
    return {"engine.compose", Status::Fail, "Docker Compose " + info.Compose + " is too old; Vantle needs v2 or later.",
            composeFix(goos, info)};
  }
  return {"engine.compose", Status::Fail, "Docker Compose v2 is missing.", composeFix(goos, info)};
}

Finding containerOSFinding(std::string_view goos, const engine::Info& info) {
  // Lowercased so that a kernel name ending in "Microsoft-Standard-WSL2" meets the lower-case
  // needles below.
  const std::string kernel = text::Lower(info.Kernel);
  // Only Docker Desktop on Windows is held to WSL 2, and only this branch reports "engine.wsl2";
  // the others use "engine.linux-containers".
  if (info.OSType == "linux" && goos == "windows" && info.Kind == engine::kKindDockerDesktop) {
    if (kernel.find("wsl2") != std::string::npos || kernel.find("microsoft-standard") != std::string::npos) {
      return {"engine.wsl2", Status::OK, "Linux containers, on WSL 2.", {}};
    }
    return {"engine.wsl2",
            Status::Fail,
            "Docker Desktop is not using WSL 2 (it is on the older Hyper-V engine).",
            {"Fix: Docker Desktop, Settings, General: turn on \"Use the WSL 2 based engine\", then Apply & restart."}};
  }
  // The kernel test affects the wording only: a Podman on Windows with another kernel gets the
  // plain OK below.
  if (info.OSType == "linux" && goos == "windows" && info.Kind == engine::kKindPodman &&
      kernel.find("microsoft-standard") != std::string::npos) {
    return {"engine.linux-containers", Status::OK, "Linux containers, in Podman's WSL 2 machine.", {}};
  }
  if (info.OSType == "linux") return {"engine.linux-containers", Status::OK, "Linux containers.", {}};
  // OSType is not "linux" here. The advice about the icon fits Docker Desktop and, on Windows, any
  // engine; elsewhere the fix stays general.
  std::string fix = info.Kind == engine::kKindDockerDesktop || goos == "windows"
                        ? "Fix: right-click the Docker icon by the clock and choose \"Switch to Linux containers...\"."
                        : "Fix: switch the engine to Linux containers.";
  return {"engine.linux-containers", Status::Fail,
          "The engine runs Windows containers; Morvale's images are Linux images.", {fix}};
}

std::vector<Finding> runningFindings(std::string_view goos, const engine::Info& info) {
  std::vector<Finding> found;
  // First in the list, so the reader learns which engine the later findings are about.
  found.push_back({"engine.running", Status::OK,
                   fmt::format("{} {} is running ({}).", info.Kind, info.Version, runningDetail(info)), {}});
  for (const engine::Other& other : info.Others) {
    // An empty version leaves out its blank as well, so the title does not show a gap.
    std::string name = other.Version.empty() ? other.Kind : other.Kind + " " + other.Version;
    found.push_back({"engine.others", Status::Info,
                     fmt::format("{} is here too ({}); Vantle uses {}. {}={} switches.", name,
                                 other.Running ? "running" : "installed, not running", info.Kind, "VANTLE_ENGINE",
                                 other.Binary),
                     {}});
  }
  const int major = engine::MajorVersion(info.Version);
  // Majors 1 to 24 warn and 25 does not. The lower bound keeps a major of 0 from being called old.
  if (isDockerKind(info.Kind) && major >= 1 && major <= 24) {
    found.push_back({"engine.version", Status::Warn,
                     fmt::format("Docker {} is older than 25, so health checks report late (start_interval needs 25).",
                                 info.Version),
                     {"Fix: update " + info.Kind + " to a current version."}});
  }
  // Tests the command, not the kind, so Podman reached through the docker command gets no version
  // warning from either test.
  if (info.Binary == "podman" && major >= 1 && major <= 4) {
    found.push_back({"engine.version",
                     Status::Warn,
                     fmt::format("Podman {} is older than 5; Vantle is proven on Podman 5.8.", info.Version),
                     {"Fix: update Podman (Podman Desktop updates it for you)."}});
  }
  // These two each add exactly one finding, good or bad, so a running engine always has a Compose
  // and a container system line.
  found.push_back(composeFinding(goos, info));
  found.push_back(containerOSFinding(goos, info));
  return found;
}

}  // namespace

std::vector<Finding> engineFindings(std::string_view goos, const engine::Info& info, std::string_view docker_host) {
  std::vector<Finding> found;
  // Does not return: a bad choice is reported beside whatever the rest of the ladder finds, so
  // both can be fixed in one go.
  if (!info.BadChoice.empty()) {
    found.push_back(
        {"engine.choice",
         Status::Fail,
         "VANTLE_ENGINE is \"" + info.BadChoice + "\"; it must be docker, podman or auto.",
         {"Fix: set VANTLE_ENGINE to podman, docker or auto (or unset it: auto takes the engine that is running)."}});
  }
  // Without a command there is nothing to ask about running, versions or Compose, so the list ends
  // here.
  if (info.Binary.empty()) {
    // An explicit docker or podman is named in the title, since the other one may well be
    // installed; any other choice gets the text that names both.
    std::string title = info.Choice == "docker" || info.Choice == "podman"
                            ? "VANTLE_ENGINE is " + info.Choice + ", but " + info.Choice +
                                  " is not installed (not on PATH)."
                            : "No container engine is installed (Vantle looked for podman and docker).";
    found.push_back({"engine.installed", Status::Fail, std::move(title), installFix(goos)});
    return found;
  }
  // Must stand before the general not-running case, which would otherwise catch it and suggest
  // starting an app. It applies to the docker command alone; with podman in use, docker_host is
  // ignored here.
  if (!info.Running && info.Binary == "docker" && !docker_host.empty()) {
    // The docker command talks only to that address, so advice about the
    // engines Vantle knows (a desktop app, the system's service) misleads.
    found.push_back({"engine.running",
                     Status::Fail,
                     fmt::format("Nothing answers at {} (DOCKER_HOST), so the docker command reaches no engine.",
                                 docker_host),
                     {"Fix: start the engine that listens there, or point DOCKER_HOST at one that runs (unset it "
                      "for the default)."}});
    return found;
  }
  // An engine that does not answer gets one finding, since its version and system details could
  // not be relied on.
  if (!info.Running) {
    found.push_back({"engine.running", Status::Fail, notRunningTitle(info), startFix(goos, info)});
    return found;
  }
  // The findings are moved out of the temporary vector, which lives until the loop ends.
  for (Finding& finding : runningFindings(goos, info)) found.push_back(std::move(finding));
  return found;
}

// Every system other than macOS and Windows gets the Linux package advice. The lines after the
// first are continuations and carry five leading blanks, which a new line has to keep.
std::vector<std::string> installFix(std::string_view goos) {
  if (goos == "darwin") {
    return {"Fix: install Podman Desktop (free): brew install --cask podman-desktop",
            "     then open it and let it set up Podman and its machine. Or Docker Desktop", dockerDesktopLine(),
            "     Then open a new terminal and run vantle check again."};
  }
  if (goos == "windows") {
    return {"Fix: install Podman Desktop (free): winget install --id RedHat.Podman-Desktop -e",
            "     then open it and let it set up Podman and its machine. Or Docker Desktop with the WSL 2 engine",
            dockerDesktopLine(), "     Then open a new terminal and run vantle check again."};
  }
  return {"Fix: install Podman and Docker Compose v2 from your distribution:",
          "     Fedora, RHEL: sudo dnf install podman docker-compose   Debian, Ubuntu: sudo apt-get install podman "
          "docker-compose-v2",
          fmt::format("     then: systemctl --user enable --now podman.socket. (Docker Engine works too: {})",
                      kDockerEngineInstallURL)};
}

// The desktop engines are matched by kind first, as each is started in its own way. What is left
// is then told apart by ServiceDown and the system, so a new kind must be placed above those tests
// to get its own advice.
std::vector<std::string> startFix(std::string_view goos, const engine::Info& info) {
  const std::string_view kind = info.Kind;
  if (kind == engine::kKindDockerDesktop && goos == "windows") {
    return {"Fix: open Docker Desktop from the Start menu and wait until it says \"Engine running\", then try again."};
  }
  if (kind == engine::kKindDockerDesktop) {
    return {"Fix: open Docker Desktop and wait until it says \"Engine running\", then try again."};
  }
  if (kind == engine::kKindRancherDesktop) {
    return {"Fix: open Rancher Desktop and wait until it says it is ready, then try again."};
  }
  if (kind == engine::kKindOrbStack) return {"Fix: open OrbStack, then try again."};
  if (kind == engine::kKindColima) return {"Fix: run: colima start"};
  // Stands before the general Podman case because the machine is already up here, so "podman
  // machine start" would not help.
  if (info.ServiceDown && goos == "windows") {
    // The unit of the machine's user 1000 is what fails when another WSL
    // distro already holds that user's cgroup.
    return {"Fix: run podman machine ssh \"systemctl status user@1000.service\". If it failed with \"Device or "
            "resource busy\",",
            "     another WSL distro with systemd has a user 1000 too (WSL distros share one cgroup tree). Stop that "
            "distro",
            "     (wsl --terminate <name>), then podman machine stop and podman machine start. Or make the machine "
            "rootful:",
            "     podman machine stop, podman machine set --rootful, podman machine start."};
  }
  // Outside Linux, Podman needs a machine to run containers, so the advice is about that machine;
  // Podman's own error is added only when there is one.
  if (kind == engine::kKindPodman && goos != "linux") {
    std::vector<std::string> fix = {
        "Fix: run: podman machine start   (the first time: podman machine init, then start)",
        "     or open Podman Desktop and start its machine."};
    if (!info.Error.empty()) fix.push_back("     Podman said: " + info.Error);
    return fix;
  }
  // On Linux there is no machine to start, so Podman's own message is the whole advice.
  if (kind == engine::kKindPodman) return {"Fix: podman said: " + info.Error};
  // Reached by any kind not matched above, an empty one included.
  if (goos == "linux") return {"Fix: start the Docker service: sudo systemctl start docker"};
  return {"Fix: start your container engine, then try again."};
}

std::vector<std::string> composeFix(std::string_view goos, const engine::Info& info) {
  // These apps bring Compose with them, so updating the app is the fix on every system, and this
  // is tested before the command and the system.
  if (info.Kind == engine::kKindDockerDesktop || info.Kind == engine::kKindRancherDesktop ||
      info.Kind == engine::kKindOrbStack) {
    return {"Fix: update " + info.Kind + " to a current version; it includes Compose v2."};
  }
  const std::string podmanFirst =
      "Fix: install Docker Compose v2, which podman compose runs: Podman Desktop, Settings, Resources, Compose: Setup,";
  // From here the command decides, not the kind: what matters is whether "podman compose" or
  // "docker compose" has to find a provider.
  if (info.Binary == "podman" && goos == "windows") {
    return {podmanFirst, "     or: winget install --id Docker.DockerCompose -e. Then open a new terminal."};
  }
  if (info.Binary == "podman" && goos == "darwin") return {podmanFirst, "     or: brew install docker-compose"};
  // Podman on Linux or any other system. Podman Desktop's set-up is not suggested here, only
  // distribution packages.
  if (info.Binary == "podman") {
    return {"Fix: install Docker Compose v2, which podman compose runs: sudo dnf install docker-compose (Fedora, RHEL)",
            "     or sudo apt-get install docker-compose-v2 (Debian, Ubuntu). podman compose picks it over "
            "podman-compose."};
  }
  // The docker command loads Compose as a plugin, hence another package than in the Podman cases
  // above.
  if (goos == "linux") {
    return {"Fix: install the Compose plugin: sudo apt-get install docker-compose-plugin (or your distribution's "
            "package)."};
  }
  // What is left is the docker command outside Linux without one of the bundled apps, Colima on a
  // Mac for example, so only the install page is given.
  return {fmt::format("Fix: install Docker Compose v2: {}", kComposeInstallURL)};
}

std::vector<std::string> socketFix(const engine::Info& info) {
  // Rootless Podman has its socket in the user's own systemd instance, rootful Podman in the
  // system's; enabling the wrong one would leave the socket Compose needs switched off.
  if (info.Rootless) return {"Fix: systemctl --user enable --now podman.socket"};
  return {"Fix: sudo systemctl enable --now podman.socket"};
}

std::string notRunningTitle(const engine::Info& info) {
  // Tested before the kind, because "installed but not running" would be wrong for a machine that
  // is up. startFix makes the matching distinction on Windows.
  if (info.ServiceDown) return "Podman's machine is running, but the Podman service inside it is not answering.";
  // An unknown kind still gives a full sentence: "The container engine is installed but not
  // running."
  std::string kind = info.Kind.empty() ? "The container engine" : info.Kind;
  return kind + " is installed but not running.";
}

}  // namespace vantle::check
