#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"

namespace vantle::config {

// A complete settings record guessed from the files of an app folder, with
// defaults applied. Only reads; what it cannot find it leaves out.
Config Guess(const std::filesystem::path& dir);

// A valid app name made from a folder's last element (its parent's when the
// folder is called "deploy"); "app" when nothing usable is left.
std::string NameFromFolder(std::string_view path);

// Whether the dotenv-style file's first line for key holds want (quotes
// trimmed, letter case ignored). False when the file cannot be read.
bool envSays(const std::filesystem::path& file, std::string_view key, std::string_view want);

// Whether path exists, links followed, and is a folder.
bool isDir(const std::filesystem::path& path);

// Whether path exists, links followed, and is a regular file.
bool isFile(const std::filesystem::path& path);

}  // namespace vantle::config
