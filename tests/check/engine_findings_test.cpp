/*
 * Runs the complete check against scripted docker and podman commands and compares every finding,
 * in order, with the expected text. Small builders return Script functions that register commands
 * and their answers on a FakeRunner, so a scenario is a mix of a simulated system, a VANTLE_ENGINE
 * value and one or two scripts. No container engine is needed. The two closing tests cover what
 * the table leaves out: a DOCKER_HOST that does not answer, and an Env without a Getenv function.
 */
#include "check/engine_findings.h"

#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/findings_text.h"
#include "support/fake_runner.h"
#include "support/temp_dir.h"

namespace vantle::check {
namespace {

using testing::Answer;
using testing::FakeRunner;
using Script = std::function<void(FakeRunner&)>;

// The fake runner answers by command line, so this and the next three strings must stay in step
// with the commands that the checked code runs.
const std::string kDockerInfo = "docker info --format {{json .}}";
const std::string kDockerComponents = "docker version --format {{range .Server.Components}}{{.Name}};{{end}}";
const std::string kDockerCompose = "docker compose version --short";
// Seven fields joined by "|": system, architecture, kernel, version, rootless, remote service and
// socket path. The data lines given to podman() must keep this order, since nothing in them names
// a field.
const std::string kPodmanInfo =
    "podman info --format "
    "{{.Host.OS}}|{{.Host.Arch}}|{{.Host.Kernel}}|{{.Version.Version}}|{{.Host.Security.Rootless}}|"
    "{{.Host.ServiceIsRemote}}|{{.Host.RemoteSocket.Path}}";

// Builds the JSON line that docker info would print. The values are inserted without escaping, so
// they must not contain quotes or backslashes, and as all five parameters are strings, swapped
// arguments still compile. An architecture of x86_64 turns up in the findings as amd64.
std::string infoDoc(std::string version, std::string os_type, std::string kernel, std::string arch,
                    std::string operating_system) {
  return R"({"ServerVersion":")" + version + R"(","OSType":")" + os_type + R"(","KernelVersion":")" + kernel +
         R"(","Architecture":")" + arch + R"(","OperatingSystem":")" + operating_system + R"(","Name":"dev"})" + "\n";
}

// A Docker command in context whose engine answers info (a failed run when
// info is empty) and compose ("" when compose is missing).
Script docker(std::string context, std::string info, std::string compose = "2.29.1\n") {
  // Captures by value because the returned function runs later, from the table's loop, when the
  // parameters are gone.
  return [=](FakeRunner& r) {
    r.Install("docker");
    // With the engine stopped there is no info to tell which product it is, so the context name
    // has to: desktop-linux leads to Docker Desktop, colima-dev to Colima, and default to the
    // unnamed "container engine".
    r.On("docker context show", Answer(context + "\n"));
    // An empty info string stands for a stopped engine: nothing on standard output, a message on
    // standard error and exit code 1.
    r.On(kDockerInfo, info.empty() ? Answer("", "Cannot connect to the Docker daemon. Is it running?\n", 1)
                                   : Answer(info));
    r.On(kDockerComponents, Answer("Engine;containerd;\n"));
    r.On(kDockerCompose, compose.empty() ? Answer("", "unknown command\n", 1) : Answer(compose));
  };
}

// A healthy Docker Engine on Linux, with the version and the Compose answer open to change.
// Version 24.0.7 brings the warning about health checks and 25.0.0 does not, which fixes the limit
// at 25. "dev" has no number to compare, so it passes without a warning.
Script dockerEngine(std::string version = "26.1.5", std::string compose = "2.29.1\n") {
  return docker("default", infoDoc(version, "linux", "6.1.0-31-amd64", "x86_64", "Debian GNU/Linux 12"), compose);
}

Script dockerDesktop(std::string kernel, std::string os_type = "linux", std::string compose = "2.29.1\n") {
  return docker("desktop-linux", infoDoc("28.3.2", os_type, kernel, "x86_64", "Docker Desktop"), compose);
}

// A Podman command answering info with the data line (or failing with
// stderr when code is not 0) and compose with compose_text.
Script podman(std::string line, std::string compose_text = "Docker Compose version v2.32.4\n", int code = 0,
              std::string stderr_text = "") {
  // Captured by value for the same reason as in docker(): the script outlives this call.
  return [=](FakeRunner& r) {
    r.Install("podman");
    // On failure the data line is ignored and the error text shapes the finding. On Windows, a
    // rejected ssh connection is told apart from a stopped machine, because then the machine is up
    // and the service inside it is not; other errors are quoted to the user.
    r.On(kPodmanInfo, code == 0 ? Answer(line + "\n") : Answer("", stderr_text, code));
    // Exit code 0 is used even for a missing Compose, which shows up as empty output. The text may
    // begin with Podman's ">>>>" banner naming the provider; the version then comes from the line
    // after it, so podman-compose 1.0.6 is refused and Docker Compose v2.32.4 accepted.
    r.On("podman compose version", Answer(compose_text));
  };
}

// A local Podman 5.2.1 whose API socket answers (a TCP address is not tested).
const std::string kPodmanLine = "linux|amd64|6.9.7-200.fc40.x86_64|5.2.1|false|false|tcp://127.0.0.1:8888";

// Puts two engines on one simulated machine. The table uses it for a stopped Docker beside a
// running Podman: Podman is chosen because it is the one running, and Docker is mentioned in an
// info finding.
Script both(Script a, Script b) {
  return [=](FakeRunner& r) {
    a(r);
    b(r);
  };
}

// Expected both for a Mac with no engine and for one where VANTLE_ENGINE also has an unknown
// value, as the bad choice adds a finding and does not replace this one.
const std::string kDarwinInstall =
    "engine.installed [fail] No container engine is installed (Vantle looked for podman and docker).\n"
    "Fix: install Podman Desktop (free): brew install --cask podman-desktop\n"
    "     then open it and let it set up Podman and its machine. Or Docker Desktop\n"
    "     (https://www.docker.example/products/docker-desktop/; it needs a paid subscription at a university this "
    "size).\n"
    "     Then open a new terminal and run vantle check again.";
// Starts at the "Fix:" line because the two scenarios using it differ in the sentence before: no
// engine at all, or podman chosen while docker alone is installed.
const std::string kLinuxInstallFix =
    "Fix: install Podman and Docker Compose v2 from your distribution:\n"
    "     Fedora, RHEL: sudo dnf install podman docker-compose   Debian, Ubuntu: sudo apt-get install podman "
    "docker-compose-v2\n"
    "     then: systemctl --user enable --now podman.socket. (Docker Engine works too: "
    "https://docs.docker.example/engine/install/)";
// The same remedy serves a missing Compose and a refused podman-compose, since both need Docker
// Compose v2 installed on Linux.
const std::string kPodmanLinuxComposeFix =
    "Fix: install Docker Compose v2, which podman compose runs: sudo dnf install docker-compose (Fedora, RHEL)\n"
    "     or sudo apt-get install docker-compose-v2 (Debian, Ubuntu). podman compose picks it over podman-compose.";
// Ends in a comma on purpose: each scenario adds its own "or:" line, with winget on Windows and
// brew on a Mac.
const std::string kPodmanDesktopComposeFix =
    "Fix: install Docker Compose v2, which podman compose runs: Podman Desktop, Settings, Resources, Compose: Setup,";
// Closes the list in every scenario with a running engine, as all of them report an amd64 machine.
const std::string kAmd64 = "engine.arch [ok] This machine runs Morvale's amd64 images natively.";
const std::string kLinux = "engine.linux-containers [ok] Linux containers.";
// The version here and the one in kComposeOK repeat the defaults of dockerEngine(), so a changed
// default has to be changed in these strings too.
const std::string kEngineRunning = "engine.running [ok] Docker Engine 26.1.5 is running (linux/amd64).";
const std::string kComposeOK = "engine.compose [ok] Docker Compose 2.29.1 is here.";

struct Case {
  std::string name;
  std::string goos;
  // Passed on as typed. " LXC " is reported as "lxc", so spaces are trimmed and letters lowered
  // before the comparison. An unknown value is a failure, yet the search goes on as with auto and
  // the running Docker Engine is still described. A valid but absent choice is stricter: podman is
  // not replaced by the docker that is installed.
  std::string choice;  // VANTLE_ENGINE; "" leaves it unset
  Script script;
  // The complete list in order: a bad choice first, then the running engine, other engines, its
  // version, Compose, the container type and last the architecture. A finding too many fails the
  // case just like a missing one.
  std::vector<std::string> want;
  // Probes a local Unix socket, which only POSIX systems do.
  bool posixOnly = false;
};

// An engine that is absent or stopped ends the list early: there are no findings on Compose,
// container type or architecture, since nothing could answer for them. A problem with a running
// engine, such as an old version or a missing Compose, does not stop the findings after it.
TEST(EngineFindings, Scenarios) {
  // Declared before the table, outside the loop, so the folder still exists when the scripts that
  // mention it run.
  testing::TempDir socket_dir;
  const std::string no_socket = (socket_dir.path() / "podman.sock").string();
  // The goos column is the system being simulated, so every row can run on any host apart from
  // those marked posixOnly. It changes the remedies more than the diagnosis: a stopped Docker
  // Desktop gets the same first line on Windows and on a Mac, but the Start menu is named on
  // Windows alone.
  const std::vector<Case> cases = {
      {"no engine on darwin", "darwin", "", [](FakeRunner&) {}, {kDarwinInstall}},
      {"no engine on windows",
       "windows",
       "",
       [](FakeRunner&) {},
       {"engine.installed [fail] No container engine is installed (Vantle looked for podman and docker).\n"
        "Fix: install Podman Desktop (free): winget install --id RedHat.Podman-Desktop -e\n"
        "     then open it and let it set up Podman and its machine. Or Docker Desktop with the WSL 2 engine\n"
        "     (https://www.docker.example/products/docker-desktop/; it needs a paid subscription at a university "
        "this size).\n"
        "     Then open a new terminal and run vantle check again."}},
      {"no engine on linux",
       "linux",
       "",
       [](FakeRunner&) {},
       {"engine.installed [fail] No container engine is installed (Vantle looked for podman and docker).\n" +
        kLinuxInstallFix}},
      {"podman chosen, only docker here",
       "linux",
       "podman",
       dockerEngine(),
       {"engine.installed [fail] VANTLE_ENGINE is podman, but podman is not installed (not on PATH).\n" +
        kLinuxInstallFix}},
      {"unknown choice, docker running",
       "linux",
       " LXC ",
       dockerEngine(),
       {"engine.choice [fail] VANTLE_ENGINE is \"lxc\"; it must be docker, podman or auto.\n"
        "Fix: set VANTLE_ENGINE to podman, docker or auto (or unset it: auto takes the engine that is running).",
        kEngineRunning, kComposeOK, kLinux, kAmd64}},
      {"unknown choice, no engine",
       "darwin",
       "rancher",
       [](FakeRunner&) {},
       {"engine.choice [fail] VANTLE_ENGINE is \"rancher\"; it must be docker, podman or auto.\n"
        "Fix: set VANTLE_ENGINE to podman, docker or auto (or unset it: auto takes the engine that is running).",
        kDarwinInstall}},
      {"docker desktop stopped on windows",
       "windows",
       "",
       docker("desktop-linux", ""),
       {"engine.running [fail] Docker Desktop is installed but not running.\n"
        "Fix: open Docker Desktop from the Start menu and wait until it says \"Engine running\", then try again."}},
      {"docker desktop stopped on darwin",
       "darwin",
       "",
       docker("desktop-linux", ""),
       {"engine.running [fail] Docker Desktop is installed but not running.\n"
        "Fix: open Docker Desktop and wait until it says \"Engine running\", then try again."}},
      {"rancher desktop stopped",
       "darwin",
       "",
       docker("rancher-desktop", ""),
       {"engine.running [fail] Rancher Desktop is installed but not running.\n"
        "Fix: open Rancher Desktop and wait until it says it is ready, then try again."}},
      {"orbstack stopped",
       "darwin",
       "",
       docker("orbstack", ""),
       {"engine.running [fail] OrbStack is installed but not running.\nFix: open OrbStack, then try again."}},
      {"colima stopped",
       "darwin",
       "",
       docker("colima-dev", ""),
       {"engine.running [fail] Colima is installed but not running.\nFix: run: colima start"}},
      {"docker engine stopped on linux",
       "linux",
       "",
       docker("default", ""),
       {"engine.running [fail] The container engine is installed but not running.\n"
        "Fix: start the Docker service: sudo systemctl start docker"}},
      {"unknown engine stopped on darwin",
       "darwin",
       "",
       docker("default", ""),
       {"engine.running [fail] The container engine is installed but not running.\n"
        "Fix: start your container engine, then try again."}},
      {"podman machine stopped on darwin",
       "darwin",
       "",
       podman("", "", 125, "Error: cannot connect to Podman. Is the machine running?\n"),
       {"engine.running [fail] Podman is installed but not running.\n"
        "Fix: run: podman machine start   (the first time: podman machine init, then start)\n"
        "     or open Podman Desktop and start its machine.\n"
        "     Podman said: Error: cannot connect to Podman. Is the machine running?"}},
      {"podman stopped on linux",
       "linux",
       "",
       podman("", "", 125, "Error: no such service\n"),
       {"engine.running [fail] Podman is installed but not running.\nFix: podman said: Error: no such service"}},
      {"podman machine with its service down on windows",
       "windows",
       "",
       podman("", "", 125,
              "Error: unable to connect to Podman socket: ssh: rejected: connect failed (open failed)\n"),
       {"engine.running [fail] Podman's machine is running, but the Podman service inside it is not answering.\n"
        "Fix: run podman machine ssh \"systemctl status user@1000.service\". If it failed with \"Device or resource "
        "busy\",\n"
        "     another WSL distro with systemd has a user 1000 too (WSL distros share one cgroup tree). Stop that "
        "distro\n"
        "     (wsl --terminate <name>), then podman machine stop and podman machine start. Or make the machine "
        "rootful:\n"
        "     podman machine stop, podman machine set --rootful, podman machine start."}},
      {"old docker engine",
       "linux",
       "",
       dockerEngine("24.0.7"),
       {"engine.running [ok] Docker Engine 24.0.7 is running (linux/amd64).",
        "engine.version [warn] Docker 24.0.7 is older than 25, so health checks report late (start_interval needs "
        "25).\nFix: update Docker Engine to a current version.",
        kComposeOK, kLinux, kAmd64}},
      {"docker 25 is new enough", "linux", "", dockerEngine("25.0.0"),
       {"engine.running [ok] Docker Engine 25.0.0 is running (linux/amd64).", kComposeOK, kLinux, kAmd64}},
      {"docker version without a number", "linux", "", dockerEngine("dev"),
       {"engine.running [ok] Docker Engine dev is running (linux/amd64).", kComposeOK, kLinux, kAmd64}},
      {"old podman and others",
       "linux",
       "",
       both(docker("default", ""), podman("linux|amd64|6.9.7|4.9.3|true|false|tcp://127.0.0.1:1")),
       {"engine.running [ok] Podman 4.9.3 is running (linux/amd64, rootless).",
        "engine.others [info] Docker is here too (installed, not running); Vantle uses Podman. VANTLE_ENGINE=docker "
        "switches.",
        "engine.version [warn] Podman 4.9.3 is older than 5; Vantle is proven on Podman 5.8.\n"
        "Fix: update Podman (Podman Desktop updates it for you).",
        "engine.compose [ok] Docker Compose 2.32.4 is here (podman compose runs it).", kLinux, kAmd64}},
      {"podman-compose refused",
       "linux",
       "",
       podman(kPodmanLine,
              ">>>> Executing external compose provider \"/usr/bin/podman-compose\". <<<<\npodman-compose version "
              "1.0.6\n"),
       {"engine.running [ok] Podman 5.2.1 is running (linux/amd64, rootful).",
        "engine.compose [fail] podman compose runs podman-compose 1.0.6, which Vantle does not drive; Vantle needs "
        "Docker Compose v2.\n" +
            kPodmanLinuxComposeFix,
        kLinux, kAmd64}},
      {"rootless podman with its socket off",
       "linux",
       "",
       podman("linux|amd64|6.9.7|5.2.1|true|false|" + no_socket),
       {"engine.running [ok] Podman 5.2.1 is running (linux/amd64, rootless).",
        "engine.compose [fail] Docker Compose 2.32.4 is here, but Podman's API socket is off, and Compose talks to "
        "Podman through it.\nFix: systemctl --user enable --now podman.socket",
        kLinux, kAmd64},
       true},
      {"rootful podman with its socket off",
       "linux",
       "",
       podman("linux|amd64|6.9.7|5.2.1|false|false|unix://" + no_socket),
       {"engine.running [ok] Podman 5.2.1 is running (linux/amd64, rootful).",
        "engine.compose [fail] Docker Compose 2.32.4 is here, but Podman's API socket is off, and Compose talks to "
        "Podman through it.\nFix: sudo systemctl enable --now podman.socket",
        kLinux, kAmd64},
       true},
      {"docker-compose run by podman compose",
       "linux",
       "",
       podman(kPodmanLine,
              ">>>> Executing external compose provider \"/usr/libexec/docker/cli-plugins/docker-compose\". "
              "<<<<\nDocker Compose version v2.32.4\n"),
       {"engine.running [ok] Podman 5.2.1 is running (linux/amd64, rootful).",
        "engine.compose [ok] Docker Compose 2.32.4 is here (podman compose runs it).", kLinux, kAmd64}},
      {"compose too old",
       "linux",
       "",
       dockerEngine("26.1.5", "1.29.2\n"),
       {kEngineRunning,
        "engine.compose [fail] Docker Compose 1.29.2 is too old; Vantle needs v2 or later.\n"
        "Fix: install the Compose plugin: sudo apt-get install docker-compose-plugin (or your distribution's "
        "package).",
        kLinux, kAmd64}},
      {"compose missing from docker desktop",
       "windows",
       "",
       dockerDesktop("5.15.167.4-microsoft-standard-WSL2", "linux", ""),
       {"engine.running [ok] Docker Desktop 28.3.2 is running (linux/amd64, context desktop-linux).",
        "engine.compose [fail] Docker Compose v2 is missing.\n"
        "Fix: update Docker Desktop to a current version; it includes Compose v2.",
        "engine.wsl2 [ok] Linux containers, on WSL 2.", kAmd64}},
      {"compose missing from podman machine on windows",
       "windows",
       "",
       podman("linux|amd64|5.15.167.4-microsoft-standard-WSL2|5.4.0|false|true|/run/podman/podman.sock", ""),
       {"engine.running [ok] Podman 5.4.0 is running (linux/amd64, rootful, in a podman machine).",
        "engine.compose [fail] Docker Compose v2 is missing.\n" + kPodmanDesktopComposeFix +
            "\n     or: winget install --id Docker.DockerCompose -e. Then open a new terminal.",
        "engine.linux-containers [ok] Linux containers, in Podman's WSL 2 machine.", kAmd64}},
      {"compose missing from podman machine on darwin",
       "darwin",
       "",
       podman("linux|amd64|6.12.7-200.fc41.x86_64|5.4.0|true|true|/run/podman.sock", ""),
       {"engine.running [ok] Podman 5.4.0 is running (linux/amd64, rootless, in a podman machine).",
        "engine.compose [fail] Docker Compose v2 is missing.\n" + kPodmanDesktopComposeFix +
            "\n     or: brew install docker-compose",
        kLinux, kAmd64}},
      {"compose missing from podman on linux",
       "linux",
       "",
       podman(kPodmanLine, ""),
       {"engine.running [ok] Podman 5.2.1 is running (linux/amd64, rootful).",
        "engine.compose [fail] Docker Compose v2 is missing.\n" + kPodmanLinuxComposeFix, kLinux, kAmd64}},
      {"compose missing elsewhere",
       "darwin",
       "",
       docker("default", infoDoc("27.4.0", "linux", "6.8.0-50-generic", "x86_64", "Ubuntu 24.04.1 LTS"), ""),
       {"engine.running [ok] Docker Engine 27.4.0 is running (linux/amd64).",
        "engine.compose [fail] Docker Compose v2 is missing.\n"
        "Fix: install Docker Compose v2: https://docs.docker.example/compose/install/",
        kLinux, kAmd64}},
      {"docker desktop on hyper-v",
       "windows",
       "",
       dockerDesktop("5.10.102.1-linuxkit"),
       {"engine.running [ok] Docker Desktop 28.3.2 is running (linux/amd64, context desktop-linux).", kComposeOK,
        "engine.wsl2 [fail] Docker Desktop is not using WSL 2 (it is on the older Hyper-V engine).\n"
        "Fix: Docker Desktop, Settings, General: turn on \"Use the WSL 2 based engine\", then Apply & restart.",
        kAmd64}},
      {"windows containers on docker desktop",
       "windows",
       "",
       dockerDesktop("10.0 22631 (22621.1.amd64fre.ni_release.220506-1250)", "windows"),
       {"engine.running [ok] Docker Desktop 28.3.2 is running (windows/amd64, context desktop-linux).", kComposeOK,
        "engine.linux-containers [fail] The engine runs Windows containers; Morvale's images are Linux images.\n"
        "Fix: right-click the Docker icon by the clock and choose \"Switch to Linux containers...\".",
        kAmd64}},
      {"windows containers elsewhere",
       "linux",
       "",
       docker("default", infoDoc("26.1.5", "windows", "10.0 17763", "x86_64", "Windows Server 2019")),
       {"engine.running [ok] a Docker-compatible engine 26.1.5 is running (windows/amd64).", kComposeOK,
        "engine.linux-containers [fail] The engine runs Windows containers; Morvale's images are Linux images.\n"
        "Fix: switch the engine to Linux containers.",
        kAmd64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Depends on the host the test is built for, not on c.goos. The marked rows simulate Linux but
    // touch a real socket path.
    if (c.posixOnly) continue;
#endif
    // An empty app folder for each case, so there are no files in it to report on.
    testing::TempDir app;
    // A new runner for each case, or commands installed by an earlier script would still be found.
    // A script that installs nothing stands for a machine with no engine.
    FakeRunner runner;
    c.script(runner);
    Env env;
    // Env gets a plain pointer, so the runner has to live until Run returns, which its place in
    // the same loop body ensures.
    env.Runner = &runner;
    env.Dir = app.str();
    env.GOOS = c.goos;
    env.GOARCH = "amd64";
    // The transparent comparator std::less<> lets find take the string_view directly, without
    // building a string for each lookup.
    std::map<std::string, std::string, std::less<>> vars;
    if (!c.choice.empty()) vars["VANTLE_ENGINE"] = c.choice;
    // Refers to vars instead of copying it, which holds because env does not outlast this
    // iteration. An unset variable and an empty one both come back as an empty string.
    env.Getenv = [&vars](std::string_view name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    // Goes through the public entry point and not a single check, so the order and the early stop
    // are tested along with the texts.
    Report report = check::Run(engine::Context::Background(), env);
    EXPECT_THAT(Texts(report.Findings), ::testing::ElementsAreArray(c.want));
  }
}

// When DOCKER_HOST is set and nothing answers, the finding names that address instead of advising
// how to start a local engine, which might have nothing to do with it.
TEST(EngineFindings, DockerHostThatDoesNotAnswerIsNamed) {
  // Both systems must give the same text. Without DOCKER_HOST this script yields different advice:
  // systemctl on Linux, and a general request to start the engine on a Mac.
  for (const std::string goos : {"linux", "darwin"}) {
    SCOPED_TRACE(goos);
    testing::TempDir app;
    FakeRunner runner;
    docker("default", "")(runner);
    Env env;
    env.Runner = &runner;
    env.Dir = app.str();
    env.GOOS = goos;
    // Every other name, VANTLE_ENGINE included, reads as unset, so the engine choice stays
    // automatic.
    env.Getenv = [](std::string_view name) {
      return name == "DOCKER_HOST" ? std::string("tcp://10.0.0.7:2375") : std::string();
    };
    Report report = check::Run(engine::Context::Background(), env);
    EXPECT_THAT(Texts(report.Findings),
                ::testing::ElementsAre(
                    "engine.running [fail] Nothing answers at tcp://10.0.0.7:2375 (DOCKER_HOST), so the docker "
                    "command reaches no engine.\n"
                    "Fix: start the engine that listens there, or point DOCKER_HOST at one that runs (unset it for "
                    "the default)."));
  }
}

// Getenv is left unassigned here, and the check must treat that like an environment with no
// variables instead of calling an empty function.
TEST(EngineFindings, NoGetenvMeansAuto) {
  testing::TempDir app;
  FakeRunner runner;
  dockerEngine()(runner);
  Env env;
  env.Runner = &runner;
  env.Dir = app.str();
  env.GOOS = "linux";
  Report report = check::Run(engine::Context::Background(), env);
  // The report carries the choice that was in effect, so the default shows as "auto" and not as an
  // empty string.
  EXPECT_EQ(report.Engine.Choice, "auto");
  EXPECT_THAT(Texts(report.Findings), ::testing::ElementsAre(kEngineRunning, kComposeOK, kLinux, kAmd64));
}

}  // namespace
}  // namespace vantle::check
