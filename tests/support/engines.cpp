/*
 * Loads a fake command runner with the replies of a container engine in a given state, so that
 * code which probes for engines can run without one. Each function installs the tool's name and
 * then sets a reply for each command; a failing reply also carries error text and exit code 1.
 */
#include "support/engines.h"

namespace vantle::testing {

void ScriptDockerEngine(FakeRunner& r, const std::string& compose) {
  r.Install("docker");
  r.On(kDockerContext, Answer("default\n"));
  r.On(kDockerInfo,
       Answer(R"j({"ServerVersion":"26.1.5","OSType":"linux","KernelVersion":"6.1.0-31-amd64",)j"
              R"j("Architecture":"x86_64","OperatingSystem":"Debian GNU/Linux 12 (bookworm)","Name":"dev"})j"
              "\n"));
  r.On(kDockerComponents, Answer("Engine;containerd;runc;docker-init;\n"));
  // An empty version string stands for a Docker without the compose plugin, so the command fails
  // instead of printing nothing.
  r.On(kDockerCompose, compose.empty() ? Answer("", "docker: 'compose' is not a docker command.\n", 1)
                                       : Answer(compose));
}

void ScriptStoppedDocker(FakeRunner& r) {
  r.Install("docker");
  r.On(kDockerContext, Answer("default\n"));
  r.On(kDockerInfo, Answer("", "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. "
                               "Is the docker daemon running?\n", 1));
  r.On(kDockerComponents, Answer("", "Cannot connect to the Docker daemon\n", 1));
  // Compose still answers while the daemon is down, so a working compose command does not prove
  // that the engine runs.
  r.On(kDockerCompose, Answer("2.26.1\n"));
}

void ScriptPodman(FakeRunner& r, const std::string& socket, const std::string& compose_version) {
  r.Install("podman");
  r.On(kPodmanInfo, Answer("linux|amd64|6.9.7-200.fc40.x86_64|5.2.1|false|false|" + socket + "\n"));
  r.On("podman compose version", Answer(compose_version));
}

}  // namespace vantle::testing
