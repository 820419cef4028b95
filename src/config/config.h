#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace vantle::config {

// The image an app runs on when its settings name none.
inline constexpr std::string_view kDefaultImage = "morvale/php-apache:8.5r3";

// The local MySQL server of the stack.
struct Database {
  bool MySQL = false;
  std::string Name;
  std::int64_t Port = 0;
  bool operator==(const Database&) const = default;
};

// One scheduled command; its name also names its log files.
struct CronEntry {
  std::string Name;
  std::string Schedule;
  std::string Command;
  bool operator==(const CronEntry&) const = default;
};

// A configuration file the platform mounts into the app, with the keys it
// must hold.
struct ConfigFile {
  std::string Path;
  std::vector<std::string> RequiredKeys;
  bool operator==(const ConfigFile&) const = default;
};

// One smoke-test request: Status 0 accepts any status below 500.
struct Request {
  std::string Path;
  std::int64_t Status = 0;
  std::string Contains;
  bool operator==(const Request&) const = default;
};

// Extra smoke-test requests.
struct Test {
  std::vector<Request> Requests;
  bool operator==(const Test&) const = default;
};

// One environment variable handed to the app.
struct EnvVar {
  std::string Name;
  std::string Value;
  bool operator==(const EnvVar&) const = default;
};

// The settings of one app, as read from its vantle.json. Fields are in the
// order Marshal writes them.
struct Config {
  std::int64_t Version = 0;
  std::string Name;
  std::string Image;
  std::string PublicDir;
  std::string Mode;
  std::string BuildScript;
  std::string Deployments;
  std::string HealthCheck;
  std::vector<CronEntry> Cron;
  std::vector<std::string> Writable;
  std::vector<ConfigFile> ConfigFiles;
  std::string Environment;
  std::string ServerName;
  std::string TimeZone;
  std::int64_t HTTPPort = 0;
  config::Database Database;
  std::string SignIn;
  std::string FakeUser;
  std::optional<config::Test> Test;

  bool operator==(const Config&) const = default;

  // Fills every empty field that has a default; set values stay. Applying it
  // twice changes nothing.
  void ApplyDefaults();

  // Every problem of the record, one sentence each, in a fixed order; empty
  // when the record is valid. Expects defaults to be applied.
  std::vector<std::string> Validate() const;

  // The file's text: two-blank indentation, keys in field order, empty
  // optional keys left out, a final line feed.
  std::string Marshal() const;

  // Whether the stack needs x86-64 images (platform images, MySQL 5.6).
  bool NeedsAmd64() const;

  // Paths and patterns of the files the platform runs as scripts.
  std::vector<std::string> MorvaleFiles() const;

  // The PHP major version, one character, from the image's tag ("8" when the
  // image has no tag).
  std::string Major() const;

  // The environment variables the sign-in driver needs (none for "none").
  std::vector<EnvVar> SignInEnv() const;

  // fake_user, or "jdoe" when it is empty.
  std::string FakeUsername() const;

  // The address CAS sends users back to: https://<server_name>/login.
  std::string CASServiceURL() const;

  // The sign-in problems (at most two), in the order Validate lists them.
  std::vector<std::string> validateSignIn() const;

  // One line describing the sign-in set-up, for the summary of up.
  std::string SignInNote() const;
};

// The detail of the error Load returns when the folder has no vantle.json.
struct ErrNoSettings : ErrorDetail {};

// The error for a folder without vantle.json: "no vantle.json here".
Error NoSettings();

// The detail of the error Load returns when the app folder itself is missing
// or is not a folder (a mistyped -C, say).
struct ErrNoAppFolder : ErrorDetail {};

// The detail of the error for a record with invalid values.
struct ValidationError : ErrorDetail {
  std::vector<std::string> Problems;
};

// An error holding problems; its message is "vantle.json: " and the problems
// joined by "; ".
Error MakeValidationError(std::vector<std::string> problems);

// The outcome of Parse and Load: a record, an error, or both (a record that
// fails validation comes with a ValidationError so its problems can be shown).
struct Loaded {
  std::optional<Config> config;
  std::optional<Error> error;
};

// Decodes a settings file strictly, applies the defaults and validates.
Loaded Parse(std::string_view data);

// Parse of <dir>/vantle.json; a missing file gives NoSettings(), a missing
// folder or one that is no folder an ErrNoAppFolder, anything but a regular
// file of at most 16 MiB or any other read failure its own error.
Loaded Load(const std::filesystem::path& dir);

// Whether a path as written in the settings names something inside the app:
// not empty, relative, no drive letter, no \ $ ` " and no control character
// (NUL, CR, LF, ...), no ".." once cleaned.
bool SafeRelative(std::string_view path);

// The path with forward slashes, cleaned lexically; "" stays "".
std::string Clean(std::string_view path);

// Where a path of the settings leads on this computer: followed one element
// at a time from the app folder, every link on the way followed as the
// system follows it (a link's ".." climbs from where the link points).
struct Reach {
  std::filesystem::path Real;  // the path reached, as far as it resolves
  bool Inside = false;         // Real is the app folder or below it
  bool Linked = false;         // a link was followed on the way
  bool LinkLast = false;       // the path's own last element is a link
  // What is there once links are followed; not_found when nothing is (a
  // dangling link too), unknown for a loop of links.
  std::filesystem::file_type Type = std::filesystem::file_type::not_found;
};

// Follows path (as written in the settings) from app_dir.
Reach Resolve(const std::filesystem::path& app_dir, std::string_view path);

// "<path> is a link to <real>, outside the app folder" (or "leads through a
// link to" when a folder on the way is the link), for a Reach not Inside.
std::string LeadsOut(std::string_view path, const Reach& reach);

// A path of the settings that must not be used as it stands.
struct PathProblem {
  std::string Key;    // its key in vantle.json: "config_files", "build_script", ...
  std::string Path;   // as written there
  std::string Title;  // one sentence naming it and where it leads
  std::string Fix;    // "Fix: ..."
};

// A configuration file that leads outside the app folder through a link
// (also a dangling one), or that is there but is no regular file; nothing
// when it is fine or simply missing.
std::optional<PathProblem> ConfigFileProblem(const std::filesystem::path& app_dir, std::string_view path);

// The other paths of the settings that lead outside the app folder through a
// link, in the file's order: public_dir, build_script, deployments, each of
// writable. Paths that do not exist yet are fine.
std::vector<PathProblem> PathProblems(const std::filesystem::path& app_dir, const Config& c);

}  // namespace vantle::config
