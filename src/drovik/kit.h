#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "error/error.h"

namespace vantle::drovik {

// The compose file whose presence makes a folder hold a Drovik kit.
inline constexpr std::string_view kComposeFile = "docker-compose.drovik.yml";

// What a Drovik kit says about an app, by variable name. Passwords and keys
// are never carried: Vantle makes its own.
struct Kit {
  // The carried variables found, with their values (empty when the value was
  // a compose file reference without a default).
  std::map<std::string, std::string> Settings;
  // For each entry of Settings, the kit file it came from.
  std::map<std::string, std::string> Sources;
  // Every other DROVIK_ variable the kit mentions, sorted, each once.
  std::vector<std::string> NotCarried;
  // The kit's files that exist, in the order people are told about them.
  std::vector<std::string> Files;
  // Whether the compose file runs the Laravel scheduler.
  bool Scheduler = false;

  // Maps the kit onto c in place and fills c's defaults. Drops a server name
  // that only the compose file gave, so Settings then holds what was used.
  void Apply(config::Config& c);
};

// The detail of the error Read returns for a folder without a kit.
struct ErrNoKit : ErrorDetail {
  // "deploy" or "site" when that subfolder holds a kit instead; else empty.
  std::string Elsewhere;
};

// The error for a folder without a kit; its message never names Elsewhere.
Error NoKit(std::string elsewhere);

// Reads the kit in dir: the compose file's variable references, then
// .env.drovik.example and .env.drovik. Fails with NoKit, with the error of
// an environment file that exists but cannot be read, or when any of the
// three is not a regular file, is larger than 16 MiB or is a file outside
// dir reached through a link. Changes no file.
Result<Kit> Read(const std::filesystem::path& dir);

// Whether a DROVIK_ variable is one whose meaning vantle.json shares.
bool Carried(std::string_view name);

}  // namespace vantle::drovik
