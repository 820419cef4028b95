/*
 * Checks a loaded configuration field by field and returns a message for each rule it breaks, so
 * the user can mend them all in one go. It works on the values alone and does not look at the
 * disk; sign-in and cron settings are checked by helpers whose messages are added to the same
 * list. An empty list means that no rule was broken.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "config/config.h"
#include "config/cron.h"
#include "config/name.h"

namespace vantle::config {

std::vector<std::string> Config::Validate() const {
  // Tag and digest are both optional: "morvale/php-apache:8.5r3" matches as a name and the tag
  // ":8.5r3". A digest needs exactly 64 lower-case hex digits.
  static const RE2 image_pattern(
      "[a-z0-9][a-z0-9._/-]*(:[A-Za-z0-9._-]+)?(@sha256:[0-9a-f]{64})?");
  static const RE2 database_name_pattern("[A-Za-z0-9_]{1,64}");
  std::vector<std::string> problems;
  if (Version != 1) {
    problems.push_back(fmt::format("version is {}, but this Vantle reads version {} (update Vantle)", Version, 1));
  }
  if (!ValidName(Name)) {
    problems.push_back(
        "name must be lowercase letters, digits, - or _ (it names the containers), for example \"my-app\"");
  }
  if (!RE2::FullMatch(Image, image_pattern)) {
    problems.push_back("image must be an image reference such as \"morvale/php-apache:8.5r3\"");
  }
  if (Mode != "mount" && Mode != "bake") problems.push_back("mode must be \"mount\" or \"bake\"");
  // An empty value means the setting is not used, so it passes without reaching SafeRelative,
  // which refuses empty paths.
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"public_dir", PublicDir},
                                   {"build_script", BuildScript},
                                   {"deployments", Deployments}}) {
    if (!value.empty() && !SafeRelative(value)) {
      problems.push_back(fmt::format("{} must be a path inside the app, with forward slashes and no \"..\"", key));
    }
  }
  for (const std::string& path : Writable) {
    if (!path.empty() && !SafeRelative(path)) {
      problems.push_back(fmt::format(
          "writable path \"{}\" must be inside the app, with forward slashes and no \"..\"", path));
    }
  }
  for (const ConfigFile& file : ConfigFiles) {
    // Unlike the paths above, an empty one is a problem here, and so is ".", which is the app
    // folder and not a file in it.
    if (!SafeRelative(file.Path) || file.Path == ".") {
      problems.push_back(fmt::format("config file \"{}\" must be a file inside the app", file.Path));
    }
  }
  if (HTTPPort < 1 || HTTPPort > 65535) problems.push_back("http_port must be between 1 and 65535");
  // Without MySQL the database fields are not checked, so a port equal to http_port does no harm
  // then.
  if (Database.MySQL) {
    if (!RE2::FullMatch(Database.Name, database_name_pattern)) {
      problems.push_back("database.name must be letters, digits or _");
    }
    if (Database.Port < 1 || Database.Port > 65535) {
      problems.push_back("database.port must be between 1 and 65535");
    }
    if (Database.Port == HTTPPort) problems.push_back("database.port and http_port must differ");
  }
  for (std::string& p : validateSignIn()) problems.push_back(std::move(p));
  for (std::string& p : validateCron(Cron)) problems.push_back(std::move(p));
  if (HealthCheck.find_first_of("\r\n") != std::string::npos) {
    problems.push_back("health_check must be one line");
  }
  // Any blank, a line break or a tab included: the name is written into
  // app.env, where a line break would start a variable of its own.
  const bool oddByte = std::any_of(ServerName.begin(), ServerName.end(), [](char ch) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and count
    // as below 0x20.
    return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
  });
  if (oddByte || ServerName.find_first_of(" /\\\"'") != std::string::npos) {
    problems.push_back("server_name must be a host name");
  }
  if (Test) {
    for (const Request& r : Test->Requests) {
      if (!r.Path.starts_with('/')) {
        problems.push_back(fmt::format("test request path \"{}\" must start with /", r.Path));
      }
    }
  }
  return problems;
}

}  // namespace vantle::config
