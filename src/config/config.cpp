/*
 * Reads vantle.json into a Config, writes one back as text and derives facts from it, such as the
 * scripts the platform runs and the PHP major version. Load checks the folder and reads the file,
 * then Parse decodes it, fills in defaults and validates, in that order. Errors carry a detail
 * type, so callers can tell a missing folder, missing settings and invalid values apart without
 * reading the message.
 */
#include "config/config.h"

#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/decode.h"
#include "config/domains.h"
#include "io/read_file.h"
#include "text/fields.h"
#include "text/json.h"

namespace vantle::config {

Error NoSettings() {
  return Error("no vantle.json here", std::make_shared<ErrNoSettings>());
}

Error MakeValidationError(std::vector<std::string> problems) {
  // The message is joined before the list is moved into the detail; the other way round it would
  // be empty.
  std::string message = fmt::format("vantle.json: {}", fmt::join(problems, "; "));
  auto detail = std::make_shared<ValidationError>();
  detail->Problems = std::move(problems);
  return Error(std::move(message), std::move(detail));
}

// Text that does not decode gives only an error. A record with invalid values comes back together
// with its error, so callers must not take a present config to mean a valid one.
Loaded Parse(std::string_view data) {
  Result<Config> decoded = DecodeSettings(data);
  if (!decoded) {
    return Loaded{std::nullopt,
                  Error(fmt::format("vantle.json is not valid: {}", decoded.error().message()))};
  }
  Config config = std::move(*decoded);
  // Has to run before Validate, which expects the defaults to be in place.
  config.ApplyDefaults();
  std::vector<std::string> problems = config.Validate();
  if (problems.empty()) return Loaded{std::move(config), std::nullopt};
  return Loaded{std::move(config), MakeValidationError(std::move(problems))};
}

namespace {

Error NoAppFolder(std::string message) {
  return Error(std::move(message), std::make_shared<ErrNoAppFolder>());
}

}  // namespace

Loaded Load(const std::filesystem::path& dir) {
  // A folder that is not there is a wrong -C, not an app without settings:
  // advising `vantle init` would only fail next.
  std::error_code ec;
  // The error_code form reports trouble without throwing, and it follows links, so a link to a
  // folder counts as a folder.
  const auto folder = std::filesystem::status(dir, ec);
  if (folder.type() == std::filesystem::file_type::not_found) {
    return Loaded{std::nullopt, NoAppFolder(fmt::format("the app folder {} does not exist", dir.string()))};
  }
  // If the status could not be read for some other reason, ec is set and the type says nothing;
  // the read below then reports its own error.
  if (!ec && folder.type() != std::filesystem::file_type::directory) {
    return Loaded{std::nullopt, NoAppFolder(fmt::format("{} is not a folder", dir.string()))};
  }
  Result<std::string> data = io::ReadRegularFile(dir / "vantle.json");
  if (!data) {
    // Only a missing file means an app without settings; other read failures keep their own error.
    if (data.error().Is<io::ErrFileMissing>()) return Loaded{std::nullopt, NoSettings()};
    return Loaded{std::nullopt, data.error()};
  }
  return Parse(*data);
}

// Zero and the empty string count as unset, so an http_port of 0 written in the file becomes 8080
// as well.
void Config::ApplyDefaults() {
  if (Version == 0) Version = 1;
  if (Image.empty()) Image = kDefaultImage;
  if (PublicDir.empty()) PublicDir = ".";
  if (Mode.empty()) Mode = "mount";
  if (Environment.empty()) Environment = "local";
  if (TimeZone.empty()) TimeZone = "America/Detroit";
  if (HTTPPort == 0) HTTPPort = 8080;
  // Built from the app's name, so it stays empty when there is no name.
  if (ServerName.empty() && !Name.empty()) ServerName = fmt::format("{}.{}", Name, kLocalTestDomain);
  if (SignIn.empty()) SignIn = "none";
  // Without MySQL the name and port stay as they were, and Marshal leaves them out when they are
  // unset.
  if (Database.MySQL) {
    if (Database.Name.empty()) Database.Name = "app";
    if (Database.Port == 0) Database.Port = 3307;
  }
}

std::string Config::Marshal() const {
  using nlohmann::ordered_json;
  // ordered_json keeps keys in the order they are added, so the order of the statements below is
  // the order of the file; the plain json type would sort them.
  ordered_json out = ordered_json::object();
  out["version"] = Version;
  out["name"] = Name;
  out["image"] = Image;
  out["public_dir"] = PublicDir;
  out["mode"] = Mode;
  if (!BuildScript.empty()) out["build_script"] = BuildScript;
  if (!Deployments.empty()) out["deployments"] = Deployments;
  if (!HealthCheck.empty()) out["health_check"] = HealthCheck;
  if (!Cron.empty()) {
    ordered_json list = ordered_json::array();
    for (const CronEntry& e : Cron) {
      // Each inner pair starts with a string, which makes nlohmann build an object here, not an
      // array of arrays.
      list.push_back(ordered_json{{"name", e.Name}, {"schedule", e.Schedule}, {"command", e.Command}});
    }
    out["cron"] = std::move(list);
  }
  if (!Writable.empty()) out["writable"] = Writable;
  if (!ConfigFiles.empty()) {
    ordered_json list = ordered_json::array();
    for (const ConfigFile& f : ConfigFiles) {
      ordered_json file = ordered_json::object();
      file["path"] = f.Path;
      if (!f.RequiredKeys.empty()) file["required_keys"] = f.RequiredKeys;
      list.push_back(std::move(file));
    }
    out["config_files"] = std::move(list);
  }
  out["environment"] = Environment;
  out["server_name"] = ServerName;
  out["time_zone"] = TimeZone;
  out["http_port"] = HTTPPort;
  ordered_json database = ordered_json::object();
  database["mysql"] = Database.MySQL;
  if (!Database.Name.empty()) database["name"] = Database.Name;
  if (Database.Port != 0) database["port"] = Database.Port;
  out["database"] = std::move(database);
  out["sign_in"] = SignIn;
  if (!FakeUser.empty()) out["fake_user"] = FakeUser;
  // A Test without requests is written as an empty object, which keeps it distinct from no Test at
  // all.
  if (Test) {
    ordered_json test = ordered_json::object();
    if (!Test->Requests.empty()) {
      ordered_json list = ordered_json::array();
      for (const Request& r : Test->Requests) {
        ordered_json request = ordered_json::object();
        request["path"] = r.Path;
        if (r.Status != 0) request["status"] = r.Status;
        if (!r.Contains.empty()) request["contains"] = r.Contains;
        list.push_back(std::move(request));
      }
      test["requests"] = std::move(list);
    }
    out["test"] = std::move(test);
  }
  return text::EncodeJSON(out, text::HtmlEscape::kOff);
}

bool Config::NeedsAmd64() const {
  if (Image.starts_with("morvale/")) return true;
  return Database.MySQL;
}

std::vector<std::string> Config::MorvaleFiles() const {
  std::vector<std::string> files;
  if (!BuildScript.empty()) files.push_back(BuildScript);
  if (!Deployments.empty()) {
    std::string_view d = Deployments;
    // One trailing slash is dropped, so "deploy/" is listed as "deploy".
    if (d.ends_with('/')) d.remove_suffix(1);
    files.emplace_back(d);
  }
  std::vector<std::string> words = text::Fields(HealthCheck);
  if (!words.empty()) {
    std::string word = words[0];
    // An interpreter is skipped in favour of its first argument; standing alone, it is kept as the
    // word itself.
    if ((word == "php" || word == "sh" || word == "bash") && words.size() > 1) word = words[1];
    std::string script = Clean(word);
    // Drops what cannot be a file of the app, such as an absolute path, or the "-c" that is picked
    // from "sh -c ...".
    if (SafeRelative(script) && !script.starts_with('-')) files.push_back(script);
  }
  for (const char* pattern : {"*.sh", "scripts/*.sh", "bin/*.sh"}) files.emplace_back(pattern);
  return files;
}

std::string Config::Major() const {
  std::string_view ref = Image;
  // The digest goes first, because "@sha256:..." has a colon of its own that would be taken for
  // the tag's.
  ref = ref.substr(0, ref.find('@'));
  size_t colon = ref.find(':');
  // An image without a tag, or with nothing after the colon, counts as "8". Otherwise the first
  // character after the colon is taken: "morvale/php-apache:8.5r3" gives "8".
  if (colon == std::string_view::npos || colon + 1 == ref.size()) return "8";
  return std::string(1, ref[colon + 1]);
}

}  // namespace vantle::config
