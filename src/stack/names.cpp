/*
 * Derives the stack's names and command texts from the settings. Project is the root of several:
 * the volume name and the compose arguments build on it, so another prefix would leave an existing
 * database volume behind under its old name. HealthCheck picks the text that healthTest then
 * encodes for compose.
 */
#include "stack/names.h"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "stack/literal.h"
#include "text/fields.h"

namespace vantle::stack {

std::string Project(const config::Config& c) { return "vantle-" + c.Name; }

std::string DatabaseVolume(const config::Config& c) { return Project(c) + "_mysql-data"; }

std::string AppImage(const config::Config& c) { return "vantle-local/" + c.Name + ":app"; }

std::string FallbackTag(std::string_view line) {
  return "vantle-local/php-fallback:" + std::string(line);
}

std::vector<std::string> ComposeArgs(const config::Config& c, const std::vector<std::string>& further) {
  std::vector<std::string> args = {"-f", ".vantle/compose.yaml", "-p", Project(c)};
  args.insert(args.end(), further.begin(), further.end());
  return args;
}

std::string HealthCheck(const config::Config& c) {
  std::string_view trimmed = text::TrimSpace(c.HealthCheck);
  if (!trimmed.empty()) return std::string(trimmed);
  return "php -r \"exit(@file_get_contents('http://127.0.0.1/') === false ? 1 : 0);\"";
}

bool AppEnv(const config::Config& c) {
  return c.Database.MySQL || c.SignIn == "cas" || c.SignIn == "fake";
}

std::string healthTest(std::string_view health_check) {
  if (!health_check.empty() && health_check.front() == '[') {
    // With exceptions off, broken JSON parses to a discarded value that is no array, so it takes
    // the shell form, as does an empty list.
    auto list = nlohmann::json::parse(health_check, nullptr, false);
    bool texts = list.is_array() && !list.empty();
    if (texts) {
      for (const auto& item : list) texts = texts && item.is_string();
    }
    if (texts) {
      // ["php","-v"] becomes ["CMD", "php", "-v"].
      std::string out = fmt::format("[{}", q("CMD"));
      for (const auto& item : list) fmt::format_to(std::back_inserter(out), ", {}", q(item.get<std::string>()));
      return out + "]";
    }
  }
  return fmt::format("[{}, {}]", q("CMD-SHELL"), q(health_check));
}

}  // namespace vantle::stack
