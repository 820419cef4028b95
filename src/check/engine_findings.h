#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "engine/info.h"

namespace vantle::check {

// The engine findings, in the order the problems must be solved: a bad
// choice, then not installed, not running, or everything about the running
// engine. goos is the system Vantle runs on; docker_host is DOCKER_HOST,
// which points the docker command at an engine of its own choosing.
std::vector<Finding> engineFindings(std::string_view goos, const engine::Info& info,
                                    std::string_view docker_host = "");

// How to install an engine on goos.
std::vector<std::string> installFix(std::string_view goos);

// How to start the engine that was found but does not answer.
std::vector<std::string> startFix(std::string_view goos, const engine::Info& info);

// How to get Docker Compose v2 for this engine.
std::vector<std::string> composeFix(std::string_view goos, const engine::Info& info);

// How to switch Podman's API socket on, for the user or the whole system.
std::vector<std::string> socketFix(const engine::Info& info);

// The title of the "engine.running" failure.
std::string notRunningTitle(const engine::Info& info);

}  // namespace vantle::check
