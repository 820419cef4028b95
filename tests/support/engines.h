#pragma once

#include <string>

#include "support/fake_runner.h"

namespace vantle::testing {

// The command lines detection asks a Docker command and a Podman command.
inline const std::string kDockerContext = "docker context show";
inline const std::string kDockerInfo = "docker info --format {{json .}}";
inline const std::string kDockerComponents = "docker version --format {{range .Server.Components}}{{.Name}};{{end}}";
inline const std::string kDockerCompose = "docker compose version --short";
inline const std::string kPodmanInfo =
    "podman info --format "
    "{{.Host.OS}}|{{.Host.Arch}}|{{.Host.Kernel}}|{{.Version.Version}}|{{.Host.Security.Rootless}}|"
    "{{.Host.ServiceIsRemote}}|{{.Host.RemoteSocket.Path}}";

// Docker Engine 26.1.5 on Linux (amd64), running, with the given compose
// answer to "docker compose version --short" ("" means compose is missing).
void ScriptDockerEngine(FakeRunner& r, const std::string& compose = "2.26.1\n");

// A Docker command whose engine does not answer.
void ScriptStoppedDocker(FakeRunner& r);

// Podman 5.2.1 on Linux, running as a local service whose API socket is at
// socket (a path the test controls), with compose_version as the answer to
// "podman compose version".
void ScriptPodman(FakeRunner& r, const std::string& socket, const std::string& compose_version);

}  // namespace vantle::testing
