#pragma once

// Package-private: the two engine probes behind DetectChoice.

#include <string_view>

#include "engine/detect.h"

namespace vantle::engine {

// Fills info (Binary and Path already set) from the Docker command's answers;
// how says whether its independent queries overlap.
void probeDocker(const Context& ctx, Runner& runner, Queries how, Info& info);

// Fills info (Binary and Path already set) from the Podman command's answers;
// how says whether its independent queries overlap.
void probePodman(const Context& ctx, Runner& runner, const SocketProbe& socket_probe, Queries how, Info& info);

// The kind a Docker context name implies, or "".
std::string kindFromContext(std::string_view context);

}  // namespace vantle::engine
