#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "error/error.h"
#include "stack/files.h"

namespace vantle::stack {

// Writes .vantle/mysql.env, keeping the passwords an earlier render made,
// and gives the app's database variables under Laravel's names.
Result<std::vector<config::EnvVar>> writeSecrets(const std::filesystem::path& vantle_dir,
                                                 const config::Config& c, Files& files = DiskFiles());

// Writes .vantle/app.env from the database variables and the sign-in
// variables, or removes it when there are none.
Status writeAppEnv(const std::filesystem::path& vantle_dir, const config::Config& c,
                   const std::vector<config::EnvVar>& database, Files& files = DiskFiles());

// The NAME=value lines of a file (trimmed; comments and lines without "="
// skipped; later lines win). A file that cannot be read gives an empty map.
std::map<std::string, std::string> readEnv(const std::filesystem::path& path);

// A new password: 18 random bytes from the system's secure source, as 36
// lower-case hex digits.
std::string randomPassword();

}  // namespace vantle::stack
