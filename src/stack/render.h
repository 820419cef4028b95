#pragma once

#include <filesystem>

#include "config/config.h"
#include "error/error.h"
#include "stack/files.h"
#include "stack/tmpl_data.h"

namespace vantle::stack {

// Writes the .vantle folder of the app in app_dir from settings c and the
// caller's choices: Morvale's files, the proxy configuration, the compose
// file, the image recipe and its filter, the writable-paths script, the cron
// folder and the environment files. The database passwords of an earlier
// render are kept. Refuses, before writing or removing anything, when .vantle
// is a link or no folder.
Status Render(const std::filesystem::path& app_dir, const config::Config& c,
              const RenderChoices& choices, Files& files = DiskFiles());

// Whether Render would succeed, without writing anything: .vantle is a real
// folder (or missing), and every file can be produced from the settings.
// Gives the error Render would give.
Status CheckRender(const std::filesystem::path& app_dir, const config::Config& c, const RenderChoices& choices);

// Writes the fallback image's build context into .vantle/fallback and gives
// its path.
Result<std::filesystem::path> RenderFallback(const std::filesystem::path& app_dir,
                                             Files& files = DiskFiles());

}  // namespace vantle::stack
