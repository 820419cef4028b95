#pragma once

#include <filesystem>

#include "check/check.h"
#include "engine/info.h"

namespace vantle::check {

// Whether the engine's processor runs Morvale's amd64 images, and how well:
// one "engine.arch" or "engine.emulation" finding, by the engine's Arch.
Finding archFindings(const Env& env, const engine::Info& info);

// The emulation finding for an arm64 engine on a Mac, by the engine's kind.
Finding rosettaFinding(const Env& env, const engine::Info& info);

// What Docker Desktop's settings under home say about Rosetta.
struct RosettaSetting {
  bool On = false;
  bool Decided = false;  // a settings file held the answer
};
RosettaSetting dockerDesktopRosetta(const std::filesystem::path& home);

// Whether the kernel's handler folder has an amd64 handler registered; a
// folder that cannot be listed has none.
bool hasAmd64Binfmt(const std::filesystem::path& folder);

}  // namespace vantle::check
