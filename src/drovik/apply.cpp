#include <charconv>
#include <optional>

#include "config/guess.h"
#include "drovik/kit.h"

namespace vantle::drovik {
namespace {

// A decimal integer with an optional sign and nothing around it.
std::optional<std::int64_t> Decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void Kit::Apply(config::Config& c) {
  auto present = [&](const char* name) -> const std::string* {
    auto it = Settings.find(name);
    return it == Settings.end() ? nullptr : &it->second;
  };
  auto set = [&](const char* name) -> const std::string* {
    const std::string* value = present(name);
    return value != nullptr && !value->empty() ? value : nullptr;
  };
  auto fromCompose = [&](const char* name) {
    auto it = Sources.find(name);
    return it != Sources.end() && it->second == kComposeFile;
  };

  // The compose file's project default names Drovik's template, not the app.
  if (const std::string* project = set("DROVIK_PROJECT");
      project != nullptr && *project != "drovik-app" && !fromCompose("DROVIK_PROJECT")) {
    c.Name = config::NameFromFolder(*project);
    c.ServerName.clear();
  }
  // The compose file's server name is Drovik's own host; ours follows the name.
  if (present("DROVIK_SERVER_NAME") != nullptr && fromCompose("DROVIK_SERVER_NAME")) {
    Settings.erase("DROVIK_SERVER_NAME");
    Sources.erase("DROVIK_SERVER_NAME");
  }
  if (const std::string* image = set("DROVIK_BASE_IMAGE")) c.Image = *image;
  if (const std::string* dir = present("DROVIK_PUBLIC_DIR")) {
    // Drovik copies the app to src/ inside its image; Morvale serves from the
    // app's root.
    std::string cleaned = config::Clean(*dir);
    if (cleaned == "src") {
      cleaned = ".";
    } else if (cleaned.starts_with("src/")) {
      cleaned.erase(0, 4);
    }
    c.PublicDir = cleaned;
  }
  if (const std::string* zone = set("DROVIK_TZ")) c.TimeZone = *zone;
  if (const std::string* server = set("DROVIK_SERVER_NAME")) c.ServerName = *server;
  if (const std::string* environment = set("DROVIK_ENVIRONMENT")) c.Environment = *environment;
  if (const std::string* deployments = set("DROVIK_DEPLOYMENTS")) {
    c.Deployments = config::Clean(*deployments) + "/";
  }
  if (const std::string* port = present("DROVIK_HTTP_PORT")) {
    if (auto number = Decimal(*port)) c.HTTPPort = *number;
  }
  // A kit always runs a database beside the app, whether or not it names one.
  c.Database.MySQL = true;
  if (const std::string* name = set("DROVIK_DB_NAME")) c.Database.Name = *name;
  if (const std::string* port = present("DROVIK_DB_PORT")) {
    if (auto number = Decimal(*port)) c.Database.Port = *number;
  }
  c.BuildScript = "build.sh";
  c.HealthCheck = "php health.php";
  if (Scheduler && c.Cron.empty()) {
    c.Cron.push_back(config::CronEntry{"schedule", "* * * * *", "php artisan schedule:run"});
  }
  c.ApplyDefaults();
}

}  // namespace vantle::drovik
