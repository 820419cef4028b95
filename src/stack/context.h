#pragma once

#include <filesystem>
#include <string_view>

#include "config/config.h"
#include "error/error.h"

namespace vantle::stack {

// The folder inside .vantle that the app image is built from.
inline constexpr std::string_view kStagedContext = "context";

// How StageContext places a file: a hard link to the app's own file (a copy
// when the link cannot be made), or always a copy.
enum class StageMethod { HardLink, Copy };

// Mirrors into .vantle/context what the builder may read of the app in
// app_dir (contextRules of c), plus the recipe and its filter, and gives the
// folder's path. Symbolic links are recreated, never followed; entries that
// are already right are kept and entries the app no longer has are removed.
// Writes nothing outside .vantle/context; .vantle must exist.
Result<std::filesystem::path> StageContext(const std::filesystem::path& app_dir, const config::Config& c,
                                           StageMethod method = StageMethod::HardLink);

}  // namespace vantle::stack
