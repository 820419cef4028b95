/*
 * Derives starting settings for an app from what lies in its folder, without running anything in
 * it. Guess tests for known file and folder names, reads the example environment file for the
 * database kind, and asks schedulesSomething whether to add a cron entry. A path that cannot be
 * examined or read counts as not found, and the guess goes on.
 */
#include "config/guess.h"

#include <optional>

#include <re2/re2.h>

#include "config/cron.h"
#include "config/lines.h"
#include "config/name.h"
#include "io/read_file.h"
#include "text/fields.h"
#include "text/path.h"

namespace vantle::config {
namespace {

std::string_view TrimQuotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

// The first of the usual public folders the app has, else the app's own.
std::string publicDir(const std::filesystem::path& dir) {
  for (const char* candidate : {"public", "src/public", "web", "htdocs", "www"}) {
    if (isDir(dir / candidate)) return candidate;
  }
  return ".";
}

}  // namespace

bool isDir(const std::filesystem::path& path) {
  // The error_code form does not throw when the path cannot be examined; the answer is then false.
  // isFile relies on the same.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool isFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string NameFromFolder(std::string_view path) {
  // The host's separators: a Windows path is split at its backslashes.
  std::filesystem::path folder(text::CleanHost(path));
  if (text::Lower(folder.filename().string()) == "deploy") folder = folder.parent_path();
  std::string name = text::Lower(folder.filename().string());
  static const RE2 unusable("[^a-z0-9_-]+");
  // A run of unusable characters becomes one hyphen, and hyphens and underscores at the ends are
  // then cut: My App! turns into my-app- and then my-app.
  RE2::GlobalReplace(&name, unusable, "-");
  size_t first = name.find_first_not_of("-_");
  if (first == std::string::npos) return "app";
  name = name.substr(first, name.find_last_not_of("-_") - first + 1);
  return ValidName(name) ? name : "app";
}

bool envSays(const std::filesystem::path& file, std::string_view key, std::string_view want) {
  Result<std::string> contents = io::ReadRegularFile(file);
  if (!contents) return false;
  std::optional<bool> answer;
  ForEachLine(*contents, [&](std::string_view raw) {
    std::string_view line = text::TrimSpace(raw);
    size_t equals = line.find('=');
    // Returning true moves on to the next line. A commented line such as # DB_CONNECTION=mysql has
    // a different key and is skipped. The first line with the key decides, even when its value
    // does not match.
    if (equals == std::string_view::npos || text::TrimSpace(line.substr(0, equals)) != key) return true;
    std::string_view value = TrimQuotes(text::TrimSpace(line.substr(equals + 1)));
    answer = text::Lower(value) == text::Lower(want);
    return false;
  });
  return answer.value_or(false);
}

Config Guess(const std::filesystem::path& dir) {
  Config c;
  c.Version = 1;
  c.Name = NameFromFolder(dir.string());
  c.Image = kDefaultImage;
  c.Mode = "mount";
  c.PublicDir = publicDir(dir);
  if (isFile(dir / "build.sh")) c.BuildScript = "build.sh";
  if (isDir(dir / "deployments")) c.Deployments = "deployments/";
  // When both files exist, health.php wins.
  if (isFile(dir / "health.php")) {
    c.HealthCheck = "php health.php";
  } else if (isFile(dir / "health-check")) {
    c.HealthCheck = "./health-check";
  }
  if (isFile(dir / "artisan")) {
    for (const char* candidate : {"storage", "bootstrap/cache"}) {
      if (isDir(dir / candidate)) c.Writable.emplace_back(candidate);
    }
  }
  if (envSays(dir / ".env.example", "DB_CONNECTION", "mysql")) c.Database.MySQL = true;
  if (schedulesSomething(dir)) {
    c.Cron.push_back(CronEntry{"schedule", "* * * * *", "php artisan schedule:run"});
  }
  c.ApplyDefaults();
  return c;
}

}  // namespace vantle::config
