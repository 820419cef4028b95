/*
 * Opens stacks with openStack against scripted engines and checks what is refused, which compose
 * command lines follow and how a query started early is used. In these tests a TempDir holds
 * vantle.json, a TestApp is built on that folder, and a FakeRunner answers the engine commands and
 * records them. The runner must be scripted and put into the app before openStack, because
 * detection already runs commands through it. The remaining tests cover the port checks and the
 * image overrides, which need no opened stack.
 */
#include "cli/stack/stack_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/listening_socket.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FakeRunner;
using testing::TempDir;

using testing::ListeningSocket;

// A compose version that passes the provider check, so that a Podman case can get as far as the
// socket check.
const char kDockerCompose[] = "Docker Compose version v2.26.1\n";

// One way openStack can refuse. The engines function scripts the runner before the app sees it; an
// empty function leaves a machine with no engine at all.
struct RefusalCase {
  std::string name;
  std::string settings;  // "" for no vantle.json
  std::string engine_choice;
  std::function<void(FakeRunner&, const fs::path& socket_dir)> engines;
  std::string message;  // what follows "vantle: "; {dir} stands for the folder
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, PrintOneMessageAndGiveTwo) {
  const RefusalCase& c = GetParam();
  TempDir app;
  // Sockets get a folder of their own, so that the listing of the app folder at the end shows only
  // what opening the stack might have written.
  TempDir sockets;
  if (!c.settings.empty()) app.Write("vantle.json", c.settings);
  testing::TestApp t(app.str());
  FakeRunner runner;
  c.engines(runner, sockets.path());
  t.app.Runner = &runner;
  t.env["VANTLE_ENGINE"] = c.engine_choice;

  // The pair holds the stack, empty on refusal, and the exit code, which is 2 here and 0 when the
  // stack opens.
  auto [opened, code] = openStack(t.app, engine::Context::Background());
  EXPECT_FALSE(opened);
  EXPECT_EQ(code, 2);
  std::string want = "vantle: " + c.message + "\n";
  // The folder is made while the test runs, after the table was built, so its path can only be
  // filled in here.
  if (size_t at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, app.str());
  EXPECT_EQ(t.err.str(), want);
  EXPECT_EQ(t.out.str(), "");
  // Opening a stack writes nothing.
  std::vector<std::string> files;
  // The walk lists folders as well as files, so even an empty .vantle would make the comparison
  // fail.
  for (const auto& entry : fs::recursive_directory_iterator(app.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, c.settings.empty() ? std::vector<std::string>{} : std::vector<std::string>{"vantle.json"});
}

// The smallest settings that open a stack. The name shows up again as the compose project,
// vantle-shop.
const char kValid[] = R"({"name": "shop"})";

// The rows also fix which complaint wins. BadChoiceBeforeRunning has no engine either, yet the
// message is about VANTLE_ENGINE, so the choice is checked before engines are looked for.
// EngineStopped passes " Docker " to show that blanks and capitals in the choice are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"NoSettings", "", "", [](FakeRunner& r, const fs::path&) { testing::ScriptDockerEngine(r); },
                    "no vantle.json in {dir}. Run `vantle init` first (it asks nothing; it guesses, and you edit)."},
        RefusalCase{"TwoProblems", R"({"name": "Shop!", "mode": "copy"})", "",
                    [](FakeRunner& r, const fs::path&) { testing::ScriptDockerEngine(r); },
                    "vantle.json has problems:\n"
                    "  - name must be lowercase letters, digits, - or _ (it names the containers), for example "
                    "\"my-app\"\n"
                    "  - mode must be \"mount\" or \"bake\""},
        RefusalCase{"BrokenJSON", R"({"name": )", "",
                    [](FakeRunner& r, const fs::path&) { testing::ScriptDockerEngine(r); },
                    "vantle.json is not valid: unexpected EOF"},
        RefusalCase{"BadChoiceBeforeRunning", kValid, "lxc", [](FakeRunner&, const fs::path&) {},
                    "VANTLE_ENGINE is \"lxc\"; it must be docker, podman or auto."},
        RefusalCase{"NoEngine", kValid, "", [](FakeRunner&, const fs::path&) {},
                    "No container engine is running. Start Podman (podman machine start) or Docker Desktop and try "
                    "again; `vantle check` says more."},
        RefusalCase{"EngineStopped", kValid, " Docker ", [](FakeRunner& r, const fs::path&) { testing::ScriptStoppedDocker(r); },
                    "The container engine (docker) is not running. Start Podman (podman machine start) or Docker "
                    "Desktop and try again; `vantle check` says more."},
        RefusalCase{"PodmanCompose", kValid, "podman",
                    [](FakeRunner& r, const fs::path& dir) {
                      // The socket is absent here too, but the message is about podman-compose:
                      // the provider is judged before the socket.
                      testing::ScriptPodman(r, (dir / "absent.sock").string(), "podman-compose version 1.0.6\n");
                    },
                    "podman compose runs podman-compose here, and Vantle needs Docker Compose v2. `vantle check` says "
                    "how to get it."},
        RefusalCase{"ComposeMissing", kValid, "", [](FakeRunner& r, const fs::path&) { testing::ScriptDockerEngine(r, ""); },
                    "Docker Compose is missing. `vantle check` says how to get it."},
        RefusalCase{"SocketOff", kValid, "podman",
                    [](FakeRunner& r, const fs::path& dir) {
                      // Same absent socket, now with an accepted compose version, so the socket is
                      // the one problem left to report.
                      testing::ScriptPodman(r, (dir / "absent.sock").string(), kDockerCompose);
                    },
                    "Podman's API socket is off, and Docker Compose talks to Podman through it. `vantle check` says "
                    "how to turn it on."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(OpenStack, ComposeCommandLines) {
  TempDir app;
  app.Write("vantle.json", kValid);
  TempDir sockets;
  // Podman is accepted only with something listening on its API socket, so a real listener has to
  // live through the whole loop.
  ListeningSocket socket(sockets.path() / "podman.sock");

  struct Case {
    std::string choice;
    std::function<void(FakeRunner&)> engines;
    std::string program;
  } cases[] = {
      {"docker", [](FakeRunner& r) { testing::ScriptDockerEngine(r); }, "docker"},
      {"podman",
       [&](FakeRunner& r) { testing::ScriptPodman(r, (sockets.path() / "podman.sock").string(), kDockerCompose); },
       "podman"},
  };
  for (const auto& c : cases) {
    testing::TestApp t(app.str());
    FakeRunner runner;
    c.engines(runner);
    runner.On(c.program + " compose -f *", Answer("", ""));
    t.app.Runner = &runner;
    t.env["VANTLE_ENGINE"] = c.choice;
    auto [opened, code] = openStack(t.app, engine::Context::Background());
    ASSERT_TRUE(opened) << t.err.str();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(opened->engineBin(), c.program);
    // The two ways to run compose: this one captures the output and returns it, composeTo streams
    // it to a writer and adds environment entries.
    opened->compose({"ps"});
    io::StringWriter w;
    ASSERT_TRUE(opened->composeTo(w, {"EXTRA=1"}, {"up", "-d"}));
    auto calls = runner.Calls();
    ASSERT_GE(calls.size(), 2u);
    // Detection made its own calls earlier, so the two compose calls are found by counting from
    // the end.
    const auto& captured = calls[calls.size() - 2];
    const auto& streamed = calls.back();
    EXPECT_EQ(captured.Line, c.program + " compose -f .vantle/compose.yaml -p vantle-shop ps");
    EXPECT_EQ(captured.Dir, app.str());
    EXPECT_EQ(streamed.Line, c.program + " compose -f .vantle/compose.yaml -p vantle-shop up -d");
    EXPECT_TRUE(streamed.Streamed);
    std::vector<std::string> env = {"EXTRA=1"};
    if (c.program == "podman") {
      // Podman's compose gets three more entries after the caller's own; Docker's gets the
      // caller's alone.
      env = {"EXTRA=1", "DOCKER_BUILDKIT=0", "COMPOSE_BAKE=false", "PODMAN_COMPOSE_WARNING_LOGS=false"};
    }
    EXPECT_EQ(streamed.Env, env);
  }
}

// A foreseen query starts while the engine is detected, on the engine
// detection will most likely choose, and serves the stack's first same call;
// when another engine is chosen its answer is dropped unread.
TEST(OpenStack, ForesightOverlapsDetection) {
  TempDir app;
  app.Write("vantle.json", kValid);
  TempDir sockets;
  ListeningSocket socket(sockets.path() / "podman.sock");
  const std::string socket_path = (sockets.path() / "podman.sock").string();

  // The guess follows the choice when there is one and is docker otherwise. Only in the last row,
  // where Docker is installed but stopped, do guess and choice differ.
  struct Case {
    std::string name;
    std::string choice;
    bool docker_runs;
    bool podman;
    std::string guessed;
    std::string chosen;
  } cases[] = {
      {"DockerFound", "", true, false, "docker", "docker"},
      {"DockerChosen", "docker", true, true, "docker", "docker"},
      {"PodmanChosen", " Podman", true, true, "podman", "podman"},
      {"DockerStoppedPodmanRuns", "", false, true, "docker", "podman"},
  };
  for (const auto& c : cases) {
    // The engines' own answers, served through the runner under test.
    FakeRunner engines;
    c.docker_runs ? testing::ScriptDockerEngine(engines) : testing::ScriptStoppedDocker(engines);
    if (c.podman) testing::ScriptPodman(engines, socket_path, kDockerCompose);
    FakeRunner runner;
    // Two runners are needed: engines holds the scripted answers, while the runner under test
    // relays to it, so that the answers about the engine can be held back.
    auto ask_engines = [&](const FakeRunner::Call& call) {
      return engines.Output(engine::Context::Background(), call.Dir, call.Name, call.Args);
    };
    runner.Install("docker");
    runner.On("docker *", ask_engines);
    if (c.podman) {
      runner.Install("podman");
      runner.On("podman *", ask_engines);
    }
    const std::string ports = "ps -q --filter label=com.docker.compose.project=vantle-shop";
    // Atomic, since the foreseen query and detection overlap and may run on different threads.
    std::atomic<bool> overlapped{false};
    // The engine's description is given only once the foreseen query has
    // started, or after five seconds without it.
    auto described = [&](const FakeRunner::Call& call) {
      for (int i = 0; i < 5000 && !runner.Ran(c.guessed + " " + ports); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Asked again after the wait, so that a query that never started leaves false here and fails
      // the test instead of hanging it.
      overlapped = runner.Ran(c.guessed + " " + ports);
      return ask_engines(call);
    };
    runner.On(testing::kDockerInfo, described);
    runner.On(testing::kPodmanInfo, described);
    // Only the chosen engine reports a container. When the guess was wrong its answer is empty, so
    // ownsPorts can be true only by way of the chosen engine's answer.
    runner.On(c.chosen + " " + ports, Answer("c0ffee\n"));
    if (c.guessed != c.chosen) runner.On(c.guessed + " " + ports, Answer(""));

    testing::TestApp t(app.str());
    t.app.Runner = &runner;
    t.env["VANTLE_ENGINE"] = c.choice;
    // The third argument names the query to start early; without it there is nothing to overlap
    // with detection.
    auto [opened, code] = openStack(t.app, engine::Context::Background(), startOwnsPorts);
    ASSERT_TRUE(opened) << c.name << ": " << t.err.str();
    EXPECT_EQ(opened->engineBin(), c.chosen) << c.name;
    EXPECT_TRUE(overlapped) << c.name;
    EXPECT_TRUE(ownsPorts(*opened)) << c.name;
    auto lines = runner.Lines();
    // Exactly one call shows that ownsPorts took the foreseen answer instead of asking again.
    // After a wrong guess each engine has been asked once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.chosen + " " + ports), 1) << c.name;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.guessed + " " + ports), 1) << c.name;
  }
}

TEST(OpenStack, CapturedComposeLosesTheProviderBanner) {
  TempDir app;
  app.Write("vantle.json", kValid);
  testing::TestApp t(app.str());
  FakeRunner runner;
  testing::ScriptDockerEngine(runner);
  // Both streams hold a blank line, but only standard output carries the banner. It alone loses
  // its blank line and final newline; standard error and the exit code 3 pass through unchanged.
  runner.On("docker compose -f *", Answer("first\n>>>> Executing external compose provider \"x\" <<<<\n\nlast\n",
                                       "plain\n\nerror\n", 3));
  t.app.Runner = &runner;
  auto [opened, code] = openStack(t.app, engine::Context::Background());
  ASSERT_TRUE(opened);
  engine::Result r = opened->compose({"ps"});
  EXPECT_EQ(r.Stdout, "first\nlast");
  EXPECT_EQ(r.Stderr, "plain\n\nerror\n");
  EXPECT_EQ(r.Code, 3);
}

TEST(PortFree, RealListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one and getsockname reads it back. A fixed
  // number could collide with something already running on the machine.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  int port = ntohs(address.sin_port);

  testing::TestApp t;
  EXPECT_FALSE(portFree(t.app, port));
  ::close(fd);
  EXPECT_TRUE(portFree(t.app, port));
  // The app's own PortFree function replaces the real check: the port is free by now, and the
  // answer is still no.
  t.app.PortFree = [](int) { return false; };
  EXPECT_FALSE(portFree(t.app, port));
}

// Only a successful answer with a container id in it counts. Blank output, an id together with
// exit code 1, and a docker that could not be started all mean that the project does not own the
// ports.
TEST(OwnsPorts, RunningContainersOfTheProject) {
  struct Case {
    engine::Result answer;
    bool want;
  } cases[] = {
      {Answer("3f2a1b\n"), true},
      {Answer("  \n"), false},
      {Answer("3f2a1b\n", "", 1), false},
      {testing::RunFailure("exec: docker: not found"), false},
  };
  // This overload takes the engine and the settings directly, so no vantle.json and no detection
  // are needed.
  config::Config c;
  c.Name = "shop";
  for (const auto& k : cases) {
    testing::TestApp t;
    FakeRunner runner;
    runner.On("docker ps -q --filter label=com.docker.compose.project=vantle-shop", k.answer);
    t.app.Runner = &runner;
    EXPECT_EQ(ownsPorts(t.app, engine::Context::Background(), "docker", c), k.want);
  }
}

TEST(StackImages, OverridesWhenSet) {
  testing::TestApp t;
  EXPECT_EQ(stackImages(t.app).Proxy, stack::PinnedImages().Proxy);
  t.env["VANTLE_PROXY_IMAGE"] = "local/haproxy:test";
  // A variable set to nothing counts as unset, so MySQL keeps its pinned image. The environment is
  // read on each call: the same app gave the pinned proxy image before it was set.
  t.env["VANTLE_MYSQL_IMAGE"] = "";
  EXPECT_EQ(stackImages(t.app).Proxy, "local/haproxy:test");
  EXPECT_EQ(stackImages(t.app).MySQL, stack::PinnedImages().MySQL);
}

}  // namespace
}  // namespace vantle::cli
