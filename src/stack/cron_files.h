#pragma once

#include <filesystem>
#include <string>

#include "config/config.h"
#include "error/error.h"
#include "stack/files.h"

namespace vantle::stack {

// The cron table as the loop reads it: the entries as an indented JSON list
// with a final line feed.
std::string cronTable(const config::Config& c);

// The first 12 hex digits of the SHA-256 over the table and the two runner
// scripts; "" without cron entries. A change recreates the app container.
std::string cronHash(const config::Config& c);

// Writes .vantle/cron (the loop, its start script, the table), or removes
// the folder when there are no cron entries.
Status writeCron(const std::filesystem::path& vantle_dir, const config::Config& c,
                 Files& files = DiskFiles());

}  // namespace vantle::stack
