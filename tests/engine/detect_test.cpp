/*
 * Tests engine detection with scripted programs in place of real ones. A setup function installs
 * commands on a FakeRunner and gives each an answer, DetectChoice asks them and tests the socket
 * through a probe, and the Info it returns is compared as JSON. Much of the work is about queries
 * that overlap: they must give the same record as queries asked in turn, really run side by side,
 * and be finished before DetectChoice leaves, even by an exception. The later tests take the small
 * parsers, what an Info says about compose, and ProbeSocket on real Unix sockets.
 */
#include "engine/detect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/temp_dir.h"

namespace vantle::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::FakeRunner;

// The runner looks answers up by the whole command line joined with spaces, so these strings must
// follow every change to the commands that detection runs.
const std::string kDockerInfo = "docker info --format {{json .}}";
const std::string kDockerComponents = "docker version --format {{range .Server.Components}}{{.Name}};{{end}}";
const std::string kDockerCompose = "docker compose version --short";
// Asks for seven fields with bars between them: system, architecture, kernel, version, rootless,
// remote service and socket path. The answers in this file, such as kPodmanLine, keep that order.
const std::string kPodmanInfo =
    "podman info --format "
    "{{.Host.OS}}|{{.Host.Arch}}|{{.Host.Kernel}}|{{.Version.Version}}|{{.Host.Security.Rootless}}|"
    "{{.Host.ServiceIsRemote}}|{{.Host.RemoteSocket.Path}}";

Result out(std::string text) { return testing::Answer(std::move(text)); }
// The same kind of answer with exit status 1, for a command that ran and reported an error.
Result failed(std::string stdout_text, std::string stderr_text) {
  return testing::Answer(std::move(stdout_text), std::move(stderr_text), 1);
}

// A Docker command answering with context, the info document and compose.
std::function<void(FakeRunner&)> docker(std::string context, Result info, std::string components = "",
                                        std::string compose = "v2.29.1\n") {
  // Captures by copy, because the returned function is run after the arguments of this call are
  // gone. An empty compose makes the version command fail, as it does where docker has no compose
  // plugin; the record then has no compose fields.
  return [=](FakeRunner& r) {
    r.Install("docker");
    r.On("docker context show", out(context + "\n"));
    r.On(kDockerInfo, info);
    r.On(kDockerComponents, out(components));
    r.On(kDockerCompose, compose.empty() ? failed("", "unknown command\n") : out(compose));
  };
}

// With the default compose, the command succeeds but prints nothing, which also leaves compose out
// of the record.
std::function<void(FakeRunner&)> podman(Result info, std::string compose = "") {
  return [=](FakeRunner& r) {
    r.Install("podman");
    r.On(kPodmanInfo, info);
    r.On("podman compose version", out(compose));
  };
}

std::function<void(FakeRunner&)> both(std::function<void(FakeRunner&)> a, std::function<void(FakeRunner&)> b) {
  return [=](FakeRunner& r) {
    a(r);
    b(r);
  };
}

// A warning line comes before the document, so the parser has to find where the JSON starts. The
// architecture aarch64 must come out as arm64.
const std::string kDesktopInfo =
    R"j(WARNING: ignored plugin
{"ServerVersion":"28.3.2","OSType":"linux","KernelVersion":"6.10.14-linuxkit","Architecture":"aarch64",)j"
    R"j("OperatingSystem":"Docker Desktop","Name":"docker-desktop","Plugins":{"Volume":["local"]}})j";
// Rootless mode shows in the entry name=rootless among the security options. Name and system point
// to no special product, so this document is also used below as the plain engine.
const std::string kRootlessInfo =
    R"j({"ServerVersion":"27.5.1","OSType":"linux","KernelVersion":"6.1.0-31-amd64","Architecture":"x86_64",)j"
    R"j("OperatingSystem":"Debian GNU/Linux 12 (bookworm)","Name":"build1",)j"
    R"j("SecurityOptions":["name=seccomp,profile=builtin","name=rootless","name=cgroupns"]})j";
// Nothing in this document says Podman, so the kind has to come from the component list.
const std::string kPodmanServiceInfo =
    R"j({"ServerVersion":"5.2.1","OSType":"linux","KernelVersion":"6.9.7-200.fc40.x86_64","Architecture":"amd64",)j"
    R"j("OperatingSystem":"fedora","Name":"workstation"})j";
// Here the name podman-machine-default gives Podman away, with no help from the component list.
const std::string kPodmanNamedInfo =
    R"j({"ServerVersion":"5.2.1","OSType":"linux","KernelVersion":"6.9.7","Architecture":"arm64",)j"
    R"j("OperatingSystem":"Fedora CoreOS 40","Name":"podman-machine-default"})j";
// The document itself does not say Colima; the context colima-dev does in the test that uses it.
const std::string kColimaInfo =
    R"j({"ServerVersion":"27.4.0","OSType":"linux","KernelVersion":"6.8.0-50-generic","Architecture":"aarch64",)j"
    R"j("OperatingSystem":"Ubuntu 24.04.1 LTS","Name":"lima-dev"})j";
const std::string kOrbStackInfo =
    R"j({"ServerVersion":"27.3.1","OSType":"linux","KernelVersion":"6.11.9-orbstack","Architecture":"aarch64",)j"
    R"j("OperatingSystem":"OrbStack","Name":"orbstack"})j";
// The name starts with lima, as the one in kColimaInfo does, but must be read as Rancher Desktop.
const std::string kRancherInfo =
    R"j({"ServerVersion":"26.1.5","OSType":"linux","KernelVersion":"6.6.56-0-virt","Architecture":"x86_64",)j"
    R"j("OperatingSystem":"Alpine Linux v3.20","Name":"lima-rancher-desktop"})j";
const std::string kUnknownInfo =
    R"j({"ServerVersion":"24.0.0","OSType":"linux","KernelVersion":"5.15.49-linuxkit","Architecture":"riscv64",)j"
    R"j("OperatingSystem":"SomeOS","Name":"box"})j";

// The sixth field, false, means the service is on this computer, so its socket gets tested. With
// true there, as for a Podman machine, the socket is left alone.
const std::string kPodmanLine = "linux|amd64|6.9.7-200.fc40.x86_64|5.2.1|false|false|/run/podman/podman.sock\n";
// The banner comes first and names docker-compose in the path of the provider; the version follows
// on a line of its own.
const std::string kPodmanCompose = ">>>> Executing external compose provider \"/usr/libexec/docker/cli-plugins/docker-compose\". "
                                   "Please see podman-compose(1) for how to disable this message. <<<<\n\n"
                                   "Docker Compose version v2.32.4\n";

// Each row is run in both query modes and must give the same full record. An engine that runs
// beats one that is stopped, and Docker wins when both run or both are stopped; the other is then
// listed under others. A choice of docker or podman, after trimming and lowering, rules the other
// out. Another word, such as "\tColima ", counts as automatic and is kept as bad_choice.
TEST(DetectChoice, ReadsTheEngineFromItsAnswers) {
  struct Case {
    std::string name;
    std::string choice;
    std::function<void(FakeRunner&)> setup;
    std::string want;                      // the JSON form of the Info
    // Left empty in most rows, so that a probe made by surprise would find its socket closed and
    // show in the record as socket_missing.
    std::set<std::string> answering = {};  // socket paths that answer
    std::vector<std::string> probed = {};  // socket paths asked about
  } cases[] = {
      {"Docker Desktop by its info", "", docker("desktop-linux", out(kDesktopInfo)),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"Docker Desktop","version":"28.3.2",
          "context":"desktop-linux","os_type":"linux","kernel":"6.10.14-linuxkit","arch":"arm64",
          "operating_system":"Docker Desktop","compose":"2.29.1","compose_provider":"docker compose","choice":"auto"})j"},
      {"Docker Engine rootless on Linux", "", docker("rootless", out(kRootlessInfo), "Engine;containerd;runc;"),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"Docker Engine","version":"27.5.1",
          "context":"rootless","os_type":"linux","kernel":"6.1.0-31-amd64","arch":"amd64",
          "operating_system":"Debian GNU/Linux 12 (bookworm)","compose":"2.29.1","compose_provider":"docker compose",
          "rootless":true,"choice":"auto"})j"},
      {"Docker command on Podman by component, beside Podman", "",
       both(docker("default", out(kPodmanServiceInfo), "Podman Engine;Conmon;Runtime;", ""),
            podman(out(kPodmanLine), kPodmanCompose)),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"Podman","version":"5.2.1",
          "context":"default","os_type":"linux","kernel":"6.9.7-200.fc40.x86_64","arch":"amd64",
          "operating_system":"fedora","choice":"auto"})j",
       {"/run/podman/podman.sock"}, {"/run/podman/podman.sock"}},
      {"Docker command on Podman by name, beside Podman", "",
       both(docker("default", out(kPodmanNamedInfo)), podman(out(kPodmanLine), kPodmanCompose)),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"Podman","version":"5.2.1",
          "context":"default","os_type":"linux","kernel":"6.9.7","arch":"arm64",
          "operating_system":"Fedora CoreOS 40","compose":"2.29.1","compose_provider":"docker compose",
          "choice":"auto"})j",
       {"/run/podman/podman.sock"}, {"/run/podman/podman.sock"}},
      {"Colima by its context", "", docker("colima-dev", out(kColimaInfo)),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"Colima","version":"27.4.0",
          "context":"colima-dev","os_type":"linux","kernel":"6.8.0-50-generic","arch":"arm64",
          "operating_system":"Ubuntu 24.04.1 LTS","compose":"2.29.1","compose_provider":"docker compose",
          "choice":"auto"})j"},
      {"OrbStack", "", docker("orbstack", out(kOrbStackInfo)),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"OrbStack","version":"27.3.1",
          "context":"orbstack","os_type":"linux","kernel":"6.11.9-orbstack","arch":"arm64",
          "operating_system":"OrbStack","compose":"2.29.1","compose_provider":"docker compose","choice":"auto"})j"},
      {"Rancher Desktop by name", "", docker("default", out(kRancherInfo)),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"Rancher Desktop","version":"26.1.5",
          "context":"default","os_type":"linux","kernel":"6.6.56-0-virt","arch":"amd64",
          "operating_system":"Alpine Linux v3.20","compose":"2.29.1","compose_provider":"docker compose",
          "choice":"auto"})j"},
      {"an engine of no known kind", "", docker("default", out(kUnknownInfo), "Engine;", ""),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"a Docker-compatible engine",
          "version":"24.0.0","context":"default","os_type":"linux","kernel":"5.15.49-linuxkit","arch":"riscv64",
          "operating_system":"SomeOS","choice":"auto"})j"},
      {"stopped engine: first error line, kind from the context", "",
       docker("desktop-linux",
              failed(R"j({"ServerErrors":["not this one"]})j",
                     "\n  Cannot connect to the Docker daemon at unix:///var/run/docker.sock.  \nsecond line\n")),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":false,"kind":"Docker Desktop",
          "context":"desktop-linux","choice":"auto",
          "error":"Cannot connect to the Docker daemon at unix:///var/run/docker.sock."})j"},
      {"stopped engine: first server error", "",
       docker("default", failed(R"j({"ClientInfo":{"Version":"28.3.2"},"ServerErrors":["error during connect: )j"
                                R"j(open //./pipe/docker_engine: no such file","second"]})j",
                                "")),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":false,"context":"default","choice":"auto",
          "error":"error during connect: open //./pipe/docker_engine: no such file"})j"},
      {"info that succeeds without a server version", "", docker("default", out("{}")),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":false,"context":"default","choice":"auto"})j"},
      {"Podman machine with its service down", "",
       podman(failed("", "Cannot connect to Podman. Please verify your connection.\n"
                         "Error: unable to connect to Podman socket: ssh: rejected: connect failed (open failed)\n")),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":false,"kind":"Podman","service_down":true,
          "choice":"auto","error":"Cannot connect to Podman. Please verify your connection."})j"},
      {"Podman's socket missing", "", podman(out(kPodmanLine)),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":true,"kind":"Podman","version":"5.2.1",
          "os_type":"linux","kernel":"6.9.7-200.fc40.x86_64","arch":"amd64","socket_missing":true,
          "choice":"auto"})j",
       {}, {"/run/podman/podman.sock"}},
      {"Podman machine: socket not tested", "",
       podman(out("linux|x86_64|6.12.5|5.3.1|true|true|/Users/me/podman.sock\n"), kPodmanCompose),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":true,"kind":"Podman","version":"5.3.1",
          "os_type":"linux","kernel":"6.12.5","arch":"amd64","compose":"2.32.4","compose_provider":"docker-compose",
          "rootless":true,"machine":true,"choice":"auto"})j"},
      {"a warning line before Podman's data line", "",
       podman(out("time=\"2026-01-01\" level=warning msg=\"cgroupv1 is deprecated\"\n"
                  "linux|aarch64|6.5.0|4.9.3|true|false|unix:///run/user/1000/podman/podman.sock\n")),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":true,"kind":"Podman","version":"4.9.3",
          "os_type":"linux","kernel":"6.5.0","arch":"arm64","rootless":true,"choice":"auto"})j",
       {"unix:///run/user/1000/podman/podman.sock"}, {"unix:///run/user/1000/podman/podman.sock"}},
      {"too few fields", "", podman(out("WARN first\nlinux|amd64|6.1\n")),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":false,"kind":"Podman","choice":"auto",
          "error":"podman info said: WARN first"})j"},
      {"four fields: no rootless, machine or socket test", "", podman(out("linux|amd64|6.1|5.0.0\n")),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":true,"kind":"Podman","version":"5.0.0",
          "os_type":"linux","kernel":"6.1","arch":"amd64","choice":"auto"})j"},
      {"both installed, Docker stopped, Podman running", "",
       both(docker("default", failed("", "Cannot connect to the Docker daemon.\n")), podman(out(kPodmanLine))),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":true,"kind":"Podman","version":"5.2.1",
          "os_type":"linux","kernel":"6.9.7-200.fc40.x86_64","arch":"amd64","choice":"auto",
          "others":[{"binary":"docker","kind":"Docker","running":false}]})j",
       {"/run/podman/podman.sock"}, {"/run/podman/podman.sock"}},
      {"both installed, both stopped: Docker's", "",
       both(docker("default", failed("", "Cannot connect to the Docker daemon.\n")),
            podman(failed("", "Error: no connection\n"))),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":false,"context":"default","choice":"auto",
          "others":[{"binary":"podman","kind":"Podman","running":false}],
          "error":"Cannot connect to the Docker daemon."})j"},
      {"both installed and running: Docker's", "",
       both(docker("desktop-linux", out(kDesktopInfo)), podman(out(kPodmanLine))),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":true,"kind":"Docker Desktop","version":"28.3.2",
          "context":"desktop-linux","os_type":"linux","kernel":"6.10.14-linuxkit","arch":"arm64",
          "operating_system":"Docker Desktop","compose":"2.29.1","compose_provider":"docker compose","choice":"auto",
          "others":[{"binary":"podman","kind":"Podman","version":"5.2.1","running":true}]})j",
       {"/run/podman/podman.sock"}, {"/run/podman/podman.sock"}},
      {"choice \" Docker \" probes Docker alone", " Docker ",
       both(docker("default", failed("", "Cannot connect to the Docker daemon.\n")), podman(out(kPodmanLine))),
       R"j({"binary":"docker","path":"/usr/bin/docker","running":false,"context":"default","choice":"docker",
          "error":"Cannot connect to the Docker daemon."})j"},
      {"choice podman with only Docker installed", "podman", docker("desktop-linux", out(kDesktopInfo)),
       R"j({"binary":"","running":false,"choice":"podman","error":"podman is not on PATH"})j"},
      {"another word: automatic, kept as bad choice", "\tColima ", podman(out("linux|amd64|6.1|5.0.0\n")),
       R"j({"binary":"podman","path":"/usr/bin/podman","running":true,"kind":"Podman","version":"5.0.0",
          "os_type":"linux","kernel":"6.1","arch":"amd64","choice":"auto","bad_choice":"colima"})j"},
      {"no engine installed", "auto", [](FakeRunner&) {}, R"j({"binary":"","running":false,"choice":"auto"})j"},
  };
  for (const auto& c : cases) {
    // The expected records were taken from detection asking one query after
    // another; overlapping the queries must not change them.
    for (Queries how : {Queries::OneAfterAnother, Queries::Overlapped}) {
      // A new runner and a new list for each mode, so that calls from the first round cannot
      // satisfy the second.
      FakeRunner runner;
      c.setup(runner);
      std::vector<std::string> probed;
      SocketProbe probe = [&](std::string_view path) {
        // Noted before the answer is worked out, so sockets that do not answer are counted as
        // well.
        probed.emplace_back(path);
        return c.answering.count(std::string(path)) > 0;
      };
      Info info = DetectChoice(Context::Background(), runner, c.choice, probe, how);
      const std::string mode = how == Queries::Overlapped ? " (overlapped)" : " (one after another)";
      // The comparison covers the whole document: a field too many fails the row just as a missing
      // one does.
      EXPECT_EQ(ToJSON(info), nlohmann::ordered_json::parse(c.want)) << c.name << mode << "\n" << ToJSON(info).dump();
      // Compares number and order too, so a socket tested twice fails. The rows where docker talks
      // to Podman expect one test, which comes from the podman command beside it.
      EXPECT_EQ(probed, c.probed) << c.name << mode;
      // The queries must not depend on a working folder, so each one has to leave Dir empty.
      for (const auto& call : runner.Calls()) EXPECT_EQ(call.Dir, "") << c.name << mode << ": " << call.Line;
    }
  }
}

// A named choice must keep the other command from being run or even looked up on PATH.
TEST(DetectChoice, ProbesOnlyTheChosenCommand) {
  FakeRunner runner;
  docker("default", out(kRootlessInfo))(runner);
  podman(out(kPodmanLine))(runner);
  DetectChoice(Context::Background(), runner, " Docker ", [](std::string_view) { return true; });
  EXPECT_THAT(runner.Looked(), ElementsAre("docker"));
  // The call leaves the mode to its default, under which the order of the queries is not fixed, so
  // the lines are compared without order.
  EXPECT_THAT(runner.Lines(),
              UnorderedElementsAre("docker context show", kDockerInfo, kDockerComponents, kDockerCompose));

  // Docker is installed and would answer, yet a choice of podman must not fall back to it: podman
  // is looked up, and nothing is run.
  FakeRunner only_docker;
  docker("default", out(kRootlessInfo))(only_docker);
  DetectChoice(Context::Background(), only_docker, "podman", [](std::string_view) { return true; });
  EXPECT_THAT(only_docker.Looked(), ElementsAre("podman"));
  EXPECT_TRUE(only_docker.Lines().empty());
}

// Overlapped, the component list is asked with the other queries and read
// only for a plain engine; one after another, it is asked only then.
TEST(DetectChoice, ComponentsReadOnlyForPlainEngines) {
  for (Queries how : {Queries::Overlapped, Queries::OneAfterAnother}) {
    const bool overlapped = how == Queries::Overlapped;
    FakeRunner desktop;
    // The component list claims Podman on purpose. The info document has already settled on Docker
    // Desktop, so reading the list here would give the wrong kind.
    docker("desktop-linux", out(kDesktopInfo), "Engine;Podman Engine;")(desktop);
    Info info = DetectChoice(Context::Background(), desktop, "docker", ProbeSocket, how);
    EXPECT_EQ(info.Kind, kKindDockerDesktop) << overlapped;
    // Expects the query exactly when the mode is overlapped: in turn, the kind is known by then
    // and the question is saved.
    EXPECT_EQ(desktop.Ran(kDockerComponents), overlapped);

    FakeRunner engine;
    // The same component list beside a plain info document now decides the kind, in both modes.
    docker("default", out(kRootlessInfo), "Engine;Podman Engine;")(engine);
    info = DetectChoice(Context::Background(), engine, "docker", ProbeSocket, how);
    EXPECT_EQ(info.Kind, kKindPodman) << overlapped;
    EXPECT_TRUE(engine.Ran(kDockerComponents));
  }
}

using Respond = std::function<Result(const FakeRunner::Call&)>;

// Wraps a fixed answer as a function, so that fixed and hanging answers can be put in the same
// slot.
Respond with(Result answer) {
  return [answer = std::move(answer)](const FakeRunner::Call&) { return answer; };
}

// The answer of a program that does not end by itself: it is killed when
// ctx ends and leaves no output and no exit status.
Respond hangs(const Context& ctx) {
  // Holds its own copy of the context and returns once that context is done. It must therefore be
  // given a context that ends, or the query would wait for ever.
  return [ctx](const FakeRunner::Call&) {
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return testing::Answer("", "", -1);
  };
}

// Waits until seen() holds, giving up after a few seconds; whether it held.
bool eventually(const std::function<bool()>& seen) {
  // Uses the steady clock, so a change of the system time cannot shorten or stretch the wait. The
  // condition is tested before the time, so one that already holds returns true without sleeping.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!seen()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The defaults describe a running rootless Docker Engine. A test case replaces the one answer it
// is about and leaves the others usable.
struct DockerAnswers {
  Respond context = with(out("default\n"));
  Respond info = with(out(kRootlessInfo));
  Respond components = with(out("Engine;containerd;runc;"));
  Respond compose = with(out("v2.29.1\n"));
};

// The defaults describe a running Podman on this computer, with compose supplied by
// docker-compose.
struct PodmanAnswers {
  Respond info = with(out(kPodmanLine));
  Respond compose = with(out(kPodmanCompose));
};

using Script = std::function<void(FakeRunner&, const Context&)>;

// A Docker command whose answers are the usual ones, as changed by change.
Script dockerWith(std::function<void(DockerAnswers&, const Context&)> change) {
  // The answers are made anew each time the script is applied, and change gets the context of that
  // run. A hanging answer is thus tied to the context that will end it.
  return [change](FakeRunner& r, const Context& ctx) {
    DockerAnswers a;
    change(a, ctx);
    r.Install("docker");
    r.On("docker context show", a.context);
    r.On(kDockerInfo, a.info);
    r.On(kDockerComponents, a.components);
    r.On(kDockerCompose, a.compose);
  };
}

Script podmanWith(std::function<void(PodmanAnswers&, const Context&)> change) {
  return [change](FakeRunner& r, const Context& ctx) {
    PodmanAnswers a;
    change(a, ctx);
    r.Install("podman");
    r.On(kPodmanInfo, a.info);
    r.On("podman compose version", a.compose);
  };
}

// Both scripts get the same context, so one deadline ends the hanging programs of either engine.
Script together(Script a, Script b) {
  return [a, b](FakeRunner& r, const Context& ctx) {
    a(r, ctx);
    b(r, ctx);
  };
}

// Mixes bytes that are not UTF-8, an escape sequence, JSON that breaks off, bars like those in
// Podman's line and the word podman, so each parser meets something close to its own format.
std::string garbage() {
  std::string text = "\xff\xfe\x1b[2J{\"ServerVersion\":\n|x|\xc3(";
  // Added by itself because a string built from a literal ends at the first zero byte; inside the
  // literal it would cut off the rest.
  text += '\0';
  return text + "podman\n";
}

// Compares the two modes with each other, with no expected record written out. That makes it cheap
// to add an odd answer, but it says nothing on whether the common result is right; the table in
// ReadsTheEngineFromItsAnswers does that.
TEST(DetectChoice, OverlappedQueriesGiveTheRecordOfQueriesInTurn) {
  // Changes nothing. Its first parameter is generic, so the same lambda serves the Docker and the
  // Podman answers.
  const auto usual = [](auto&, const Context&) {};
  // The program could not be started at all, which is a different result from one that ran and
  // exited with an error.
  const Result cannot_run = testing::RunFailure("cannot start /usr/bin/docker: Resource temporarily unavailable");
  struct Case {
    std::string name;
    std::string choice;
    Script setup;
  } cases[] = {
      {"Docker answering", "docker", dockerWith(usual)},
      {"context cannot run", "docker", dockerWith([&](DockerAnswers& a, auto&) { a.context = with(cannot_run); })},
      {"context hangs", "docker", dockerWith([](DockerAnswers& a, const Context& c) { a.context = hangs(c); })},
      {"context garbage", "docker", dockerWith([](DockerAnswers& a, auto&) { a.context = with(out(garbage())); })},
      {"info cannot run", "docker", dockerWith([&](DockerAnswers& a, auto&) { a.info = with(cannot_run); })},
      {"info hangs", "docker", dockerWith([](DockerAnswers& a, const Context& c) { a.info = hangs(c); })},
      {"info garbage", "docker", dockerWith([](DockerAnswers& a, auto&) { a.info = with(out(garbage())); })},
      {"info of the wrong types", "docker",
       dockerWith([](DockerAnswers& a, auto&) {
         // Valid JSON with a number, a list and a string where the usual documents have a string,
         // a string and a list. The parser must cope with each in the same way in both modes.
         a.info = with(out(R"j({"ServerVersion":26,"OSType":["linux"],"SecurityOptions":"name=rootless"})j"));
       })},
      {"info cut short", "docker",
       dockerWith([](DockerAnswers& a, auto&) { a.info = with(out(R"j({"ServerVersion":"27.5.1","OSTy)j")); })},
      {"components hang", "docker",
       dockerWith([](DockerAnswers& a, const Context& c) { a.components = hangs(c); })},
      {"components garbage", "docker",
       dockerWith([](DockerAnswers& a, auto&) { a.components = with(out(garbage())); })},
      {"components cannot run", "docker",
       dockerWith([&](DockerAnswers& a, auto&) { a.components = with(cannot_run); })},
      {"compose hangs", "docker", dockerWith([](DockerAnswers& a, const Context& c) { a.compose = hangs(c); })},
      {"compose cannot run", "docker", dockerWith([&](DockerAnswers& a, auto&) { a.compose = with(cannot_run); })},
      {"compose garbage", "docker", dockerWith([](DockerAnswers& a, auto&) { a.compose = with(out(garbage())); })},
      {"compose says nothing", "docker", dockerWith([](DockerAnswers& a, auto&) { a.compose = with(out("")); })},
      {"stopped engine, compose hangs", "docker",
       dockerWith([](DockerAnswers& a, const Context& c) {
         a.info = with(failed("", "Cannot connect to the Docker daemon.\n"));
         // In turn, compose is not asked once info has failed. Overlapped, it is already running
         // and hangs until the context ends, and the record must still be the same.
         a.compose = hangs(c);
       })},
      {"Podman answering", "podman", podmanWith(usual)},
      {"Podman info hangs", "podman", podmanWith([](PodmanAnswers& a, const Context& c) { a.info = hangs(c); })},
      {"Podman info cannot run", "podman",
       podmanWith([&](PodmanAnswers& a, auto&) { a.info = with(cannot_run); })},
      {"Podman info garbage", "podman",
       podmanWith([](PodmanAnswers& a, auto&) { a.info = with(out(garbage())); })},
      {"Podman info all bars", "podman", podmanWith([](PodmanAnswers& a, auto&) { a.info = with(out("||||||\n")); })},
      {"Podman compose hangs", "podman",
       podmanWith([](PodmanAnswers& a, const Context& c) { a.compose = hangs(c); })},
      {"Podman compose cannot run", "podman",
       podmanWith([&](PodmanAnswers& a, auto&) { a.compose = with(cannot_run); })},
      {"Podman compose garbage", "podman",
       podmanWith([](PodmanAnswers& a, auto&) { a.compose = with(out(garbage())); })},
      {"both, Docker's info hangs", "",
       together(dockerWith([](DockerAnswers& a, const Context& c) { a.info = hangs(c); }), podmanWith(usual))},
      {"both, Podman's info hangs", "",
       together(dockerWith(usual), podmanWith([](PodmanAnswers& a, const Context& c) { a.info = hangs(c); }))},
      {"both answering garbage", "",
       together(dockerWith([](DockerAnswers& a, auto&) { a.info = with(out(garbage())); }),
                podmanWith([](PodmanAnswers& a, auto&) { a.info = with(out(garbage())); }))},
      {"both answering", "", together(dockerWith(usual), podmanWith(usual))},
      {"nothing installed", "", [](FakeRunner&, const Context&) {}},
  };
  for (const auto& c : cases) {
    // Index 0 holds the results of the queries in turn, index 1 those of the overlapped ones.
    nlohmann::ordered_json records[2];
    std::vector<std::string> probed[2];
    for (Queries how : {Queries::OneAfterAnother, Queries::Overlapped}) {
      const int i = how == Queries::Overlapped ? 1 : 0;
      // Ends soon, so that a hanging program is killed.
      const Context ctx = Context::WithTimeout(std::chrono::milliseconds(50));
      // Made inside the loop along with the context: the 50 milliseconds count from the context's
      // creation, so one shared by both modes would already have run out for the second.
      FakeRunner runner;
      c.setup(runner, ctx);
      SocketProbe probe = [&](std::string_view path) {
        probed[i].emplace_back(path);
        // Answers for the path in kPodmanLine and refuses others, so a path misread from a damaged
        // answer shows up as a difference.
        return path == "/run/podman/podman.sock";
      };
      records[i] = ToJSON(DetectChoice(ctx, runner, c.choice, probe, how));
    }
    // Garbage answers leave bytes that are not UTF-8 in the record.
    const auto shown = [](const nlohmann::ordered_json& record) {
      // By default dump throws on bytes that are not UTF-8, which would hide the mismatch being
      // reported. This handler replaces them; the comparison itself uses the records unchanged.
      return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    EXPECT_EQ(records[1], records[0]) << c.name << "\n" << shown(records[1]) << "\n" << shown(records[0]);
    EXPECT_EQ(probed[1], probed[0]) << c.name;
  }
}

// Fixes the exact sequence: context, info, components for a plain engine, then compose. When info
// fails, nothing after it is asked, and with both engines all of Docker's queries come before
// Podman's first.
TEST(DetectChoice, QueriesInTurnAreAskedInTheirOrder) {
  struct Case {
    std::string name;
    std::string choice;
    std::function<void(FakeRunner&)> setup;
    std::vector<std::string> lines;
  } cases[] = {
      {"Docker Engine", "docker", docker("default", out(kRootlessInfo)),
       {"docker context show", kDockerInfo, kDockerComponents, kDockerCompose}},
      {"Docker Desktop", "docker", docker("desktop-linux", out(kDesktopInfo)),
       {"docker context show", kDockerInfo, kDockerCompose}},
      {"stopped Docker", "docker", docker("default", failed("", "Cannot connect\n")),
       {"docker context show", kDockerInfo}},
      {"Podman", "podman", podman(out(kPodmanLine)), {kPodmanInfo, "podman compose version"}},
      {"Podman stopped", "podman", podman(failed("", "Error: no connection\n")), {kPodmanInfo}},
      {"both", "", both(docker("desktop-linux", out(kDesktopInfo)), podman(out(kPodmanLine))),
       {"docker context show", kDockerInfo, kDockerCompose, kPodmanInfo, "podman compose version"}},
  };
  for (const auto& c : cases) {
    FakeRunner runner;
    c.setup(runner);
    DetectChoice(Context::Background(), runner, c.choice, [](std::string_view) { return true; },
                 Queries::OneAfterAnother);
    EXPECT_EQ(runner.Lines(), c.lines) << c.name;
  }
}

TEST(DetectChoice, IndependentQueriesAreInFlightTogether) {
  // Each answer waits until the others were asked; in turn, they never are.
  FakeRunner docker_runner;
  // The three queries that need nothing from one another. The component list is left out: the
  // handlers do not wait for it, and it has a plain answer below.
  const std::string docker_three[] = {"docker context show", kDockerInfo, kDockerCompose};
  std::atomic<int> saw_the_others{0};
  docker_runner.Install("docker");
  for (const std::string& line : docker_three) {
    // The line is copied because the handler runs after this loop has moved on; the runner, the
    // counter and the array outlive the call and are held by reference.
    docker_runner.On(line, [&, line](const FakeRunner::Call&) {
      // Relies on Ran being true from the moment a command is asked, while its handler is still
      // waiting. If the queries ran in turn, the first handler would give up after five seconds
      // and not be counted.
      if (eventually([&] {
            for (const std::string& other : docker_three) {
              if (!docker_runner.Ran(other)) return false;
            }
            return true;
          })) {
        ++saw_the_others;
      }
      if (line == kDockerInfo) return out(kRootlessInfo);
      return out(line == kDockerCompose ? "2.29.1\n" : "default\n");
    });
  }
  docker_runner.On(kDockerComponents, out("Engine;"));
  Info docker_info = DetectChoice(Context::Background(), docker_runner, "docker");
  // Three means that each handler saw the other two asked before it answered. The counter is
  // atomic because the handlers may add to it at the same moment.
  EXPECT_EQ(saw_the_others, 3);
  EXPECT_EQ(docker_info.Compose, "2.29.1");

  // Podman: compose's query is in flight while info answers and while the
  // socket is tested.
  FakeRunner podman_runner;
  // Set and read by handlers and a probe that may run on different threads, hence atomic.
  std::atomic<bool> socket_tested{false};
  std::atomic<bool> info_saw_compose{false};
  std::atomic<bool> compose_saw_socket{false};
  podman_runner.Install("podman");
  // Does not answer until compose has been asked, so compose cannot have waited for this result.
  podman_runner.On(kPodmanInfo, [&](const FakeRunner::Call&) {
    info_saw_compose = eventually([&] { return podman_runner.Ran("podman compose version"); });
    return out(kPodmanLine);
  });
  podman_runner.On("podman compose version", [&](const FakeRunner::Call&) {
    // The socket path comes from info's answer, so the probe runs after info is done. Waiting here
    // for the probe keeps compose running through both steps; if detection waited for compose
    // before testing the socket, this would time out and stay false.
    compose_saw_socket = eventually([&] { return socket_tested.load(); });
    return out(kPodmanCompose);
  });
  Info podman_info = DetectChoice(Context::Background(), podman_runner, "podman", [&](std::string_view) {
    socket_tested = true;
    return true;
  });
  EXPECT_TRUE(info_saw_compose);
  EXPECT_TRUE(compose_saw_socket);
  // The version still has to arrive in the record although compose was the last to finish.
  EXPECT_EQ(podman_info.Compose, "2.32.4");
}

// Throws from one query while another is known to be running, then checks that DetectChoice passed
// the exception on and had waited for the other. The third row does this across the two engines.
TEST(DetectChoice, NoQueryOutlivesOneThatThrew) {
  struct Case {
    std::string name;
    std::string choice;
    std::string throwing;  // the query whose answer throws
    std::string slow;      // a query still running then
    // Installs the commands and gives the answers that are neither throwing nor slow; those two
    // are added in the loop.
    std::function<void(FakeRunner&)> others;
  } cases[] = {
      {"Docker's info throws while compose runs", "docker", kDockerInfo, kDockerCompose,
       [](FakeRunner& r) {
         r.Install("docker");
         r.On("docker context show", out("default\n"));
       }},
      {"Podman's info throws while compose runs", "podman", kPodmanInfo, "podman compose version",
       [](FakeRunner& r) { r.Install("podman"); }},
      {"Docker's probe throws while Podman's runs", "", kDockerInfo, "podman compose version",
       [](FakeRunner& r) {
         r.Install("docker");
         r.On("docker context show", out("default\n"));
         r.On(kDockerCompose, out("2.29.1\n"));
         r.Install("podman");
         r.On(kPodmanInfo, out(kPodmanLine));
       }},
  };
  for (const auto& c : cases) {
    FakeRunner runner;
    c.others(runner);
    // The handlers hold these flags by reference and they die at the end of the round, so a query
    // that outlived DetectChoice would use memory that is gone.
    std::atomic<bool> threw{false};
    std::atomic<bool> slow_done{false};
    // The return type is spelled out because the body has no return statement, and it would
    // otherwise be taken as void.
    runner.On(c.throwing, [&](const FakeRunner::Call&) -> Result {
      threw = true;
      throw std::runtime_error("out of memory");
    });
    runner.On(c.slow, [&](const FakeRunner::Call&) {
      // Waits for the other query to throw, so the two are certain to overlap at the moment that
      // matters.
      eventually([&] { return threw.load(); });
      // Long enough for a query left running to be seen still running.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Set as the last step before the answer, so it shows that the query ran to its end.
      slow_done = true;
      return out("");
    });
    EXPECT_THROW(DetectChoice(Context::Background(), runner, c.choice, [](std::string_view) { return true; }),
                 std::runtime_error)
        << c.name;
    EXPECT_TRUE(threw) << c.name;
    // Checked right after DetectChoice has left: true here means that it waited for the slow query
    // before letting the exception out.
    EXPECT_TRUE(slow_done) << c.name;
  }
}

// The provider is the last part of the path in the banner, without .exe or a closing slash, in
// lower case; with two banners the last one counts. A version line is used when it names that
// provider, so docker-compose in the banner with "podman-compose version 1.0.6" gives no version.
// Without a banner the version line supplies both. A leading v and a closing comma are dropped:
// "V1.2.0," gives 1.2.0.
TEST(ParseComposeVersion, ReadsBannersAndVersionLines) {
  struct Case {
    std::string text, provider, version;
  } cases[] = {
      {">>>> Executing external compose provider \"C:\\Program Files\\RedHat\\Podman\\docker-compose.exe\". "
       "Please see podman-compose(1). <<<<\n\nDocker Compose version v2.32.4\n",
       "docker-compose", "2.32.4"},
      {">>>> Executing external compose provider \"/usr/bin/podman-compose\". <<<<\npodman-compose version 1.0.6\n"
       "podman version 4.9.3\n",
       "podman-compose", "1.0.6"},
      {">>>> Executing external compose provider \"/usr/local/bin/docker-compose/\". <<<<\n"
       "podman-compose version 1.0.6\n",
       "docker-compose", ""},
      {"Docker Compose version 2.20.2\n", "docker-compose", "2.20.2"},
      {"PODMAN-COMPOSE VERSION V1.2.0, build x\n", "podman-compose", "1.2.0"},
      {"external compose provider \"/a/docker-compose\" then external compose provider \"/b/Podman-Compose\"\n",
       "podman-compose", ""},
      {"Error: looking up compose provider failed\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto got = ParseComposeVersion(c.text);
    EXPECT_EQ(got.Provider, c.provider) << c.text;
    EXPECT_EQ(got.Version, c.version) << c.text;
  }
}

// One leading v is allowed, and what stands before the first point must be digits alone: "v28.3.2"
// gives 28 and "27" gives 27, but "vv1.0" and "1a.2" give 0. Zero therefore means unknown.
TEST(MajorVersion, ReadsTheNumberBeforeTheFirstPoint) {
  struct Case {
    std::string version;
    int want;
  } cases[] = {
      {"v28.3.2", 28}, {"5.8.0", 5}, {"", 0}, {"dev", 0}, {"27", 27}, {"vv1.0", 0}, {"v", 0}, {"1a.2", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MajorVersion(c.version), c.want) << c.version;
}

// The known names are matched without regard to case, while any other comes back as it was,
// capitals included: "S390x" stays "S390x".
TEST(NormalizeArch, MapsTheTwoFamilies) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"x86_64", "amd64"}, {"AMD64", "amd64"}, {"aarch64", "arm64"}, {"ARM64", "arm64"}, {"S390x", "S390x"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeArch(c.in), c.want) << c.in;
}

// Blank lines at both ends are skipped and the chosen line is trimmed, which also removes the
// carriage return of "a\r\n". Text of white space alone gives an empty line.
TEST(FirstAndLastLine, TrimTheTextAndTheLine) {
  struct Case {
    std::string text, first, last;
  } cases[] = {
      {"\n  one  \n two\nthree \n\n", "one", "three"},
      {"only", "only", "only"},
      {"  \n \t", "", ""},
      {"a\r\nb\r\n", "a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstLine(c.text), c.first) << c.text;
    EXPECT_EQ(LastLine(c.text), c.last) << c.text;
  }
}

// Binary decides which program is run, and Kind decides the environment. The docker command on
// Podman gets the two builder entries but not the one about the banner, which belongs to the
// podman command. RootlessPodman needs both the kind and the flag, so rootless Docker Engine gives
// false.
TEST(Info, ComposeCommandAndEnvironment) {
  struct Case {
    std::string binary, kind;
    bool rootless;
    std::string program;
    std::vector<std::string> env;
    bool rootless_podman;
  } cases[] = {
      {"podman", "Podman", true, "podman", {"DOCKER_BUILDKIT=0", "COMPOSE_BAKE=false", "PODMAN_COMPOSE_WARNING_LOGS=false"},
       true},
      {"docker", "Podman", false, "docker", {"DOCKER_BUILDKIT=0", "COMPOSE_BAKE=false"}, false},
      {"docker", "Docker Engine", true, "docker", {}, false},
      {"", "", false, "docker", {}, false},
  };
  for (const auto& c : cases) {
    Info info;
    info.Binary = c.binary;
    info.Kind = c.kind;
    info.Rootless = c.rootless;
    auto [program, args] = info.ComposeCommand();
    EXPECT_EQ(program, c.program) << c.binary;
    EXPECT_THAT(args, ElementsAre("compose"));
    EXPECT_EQ(info.ComposeEnv(), c.env) << c.binary << " " << c.kind;
    EXPECT_EQ(info.RootlessPodman(), c.rootless_podman) << c.binary << " " << c.kind;
  }
}

// Compose refuses a health check's start_interval below Docker's API 1.44, and
// Podman's Docker-compatible API is older.
TEST(Info, StartIntervalOnlyWhereComposeTakesIt) {
  // Docker 25 is the first version that takes it, so 24.0.7 is refused and 25.0.0 accepted. Podman
  // is refused by its kind, whichever command is used. The versions "dev" and "" have no major
  // number and are accepted, so an unknown version must not be treated as an old one.
  struct Case {
    std::string binary, kind, version;
    bool takes;
  } cases[] = {
      {"podman", "Podman", "5.4.2", false},
      {"docker", "Podman", "5.8.0", false},
      {"docker", "Docker Engine", "24.0.7", false},
      {"docker", "Docker Engine", "25.0.0", true},
      {"docker", "Docker Desktop", "28.3.2", true},
      {"docker", "Docker Engine", "dev", true},
      {"docker", "a Docker-compatible engine", "", true},
  };
  for (const auto& c : cases) {
    Info info;
    info.Binary = c.binary;
    info.Kind = c.kind;
    info.Version = c.version;
    EXPECT_EQ(info.TakesStartInterval(), c.takes) << c.kind << " " << c.version;
  }
}

// A Unix socket listening in a temporary folder.
class Listener {
 public:
  // The path must be shorter than sun_path, which is 108 bytes on Linux. The address is zeroed
  // first, so the bytes after the copied path end it.
  explicit Listener(const std::string& path) {
    // Close-on-exec keeps the descriptor out of programs started while the test runs; one that
    // inherited it would hold the socket open.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // EXPECT is used because googletest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~Listener() { ::close(fd_); }

 private:
  int fd_;
};

TEST(ProbeSocket, ConnectsToUnixSocketsOnly) {
  testing::TempDir temp;
  std::string live = temp.str() + "/live.sock";
  Listener listener(live);
  // A file with a fitting name that is no socket: existence alone must not count as an answer.
  temp.Write("file.sock", "not a socket");
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {live, true},
      {"unix://" + live, true},
      {temp.str() + "/absent.sock", false},
      {temp.str() + "/file.sock", false},
      {"", true},
      {"unix://", true},
      {"tcp://127.0.0.1:1", true},
      {"ssh://core@127.0.0.1:1/run/podman.sock", true},
      {"/" + std::string(200, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeSocket(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace vantle::engine
