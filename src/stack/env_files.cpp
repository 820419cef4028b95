/*
 * Writes the two owner-only environment files, one for MySQL and one for the app. writeSecrets
 * first reads its own earlier output back through readEnv, so passwords last from run to run, and
 * calls randomPassword for those it lacks. The variables it returns are in the form writeAppEnv
 * takes as its database list, which is how the same app password reaches both files.
 */
#include "stack/env_files.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "digest/random.h"
#include "digest/sha256.h"
#include "text/fields.h"

namespace vantle::stack {
namespace {

constexpr auto kSecretMode = std::filesystem::perms(0600);
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

std::string randomPassword() {
  unsigned char bytes[18];
  if (!digest::RandomBytes(bytes, sizeof bytes)) {
    // Without a secure random source no password can be made; going on
    // with a weak one would be worse than stopping.
    throw std::runtime_error("the system's random source failed");
  }
  // Hex digits need no quoting in a NAME=value line, and the trimming in readEnv cannot alter
  // them.
  return digest::Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::map<std::string, std::string> readEnv(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path, std::ios::binary);
  if (!in) return values;
  std::string line;
  while (std::getline(in, line)) {
    // A line longer than the limit ends the reading, as a scanner would.
    if (line.size() > kMaxLine) break;
    std::string_view trimmed = text::TrimSpace(line);
    size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos || trimmed.starts_with("#")) continue;
    // Splits at the first "=", so "A=b=c" gives A the value "b=c". Spaces beside the "=" stay in
    // the name or value.
    values[std::string(trimmed.substr(0, eq))] = std::string(trimmed.substr(eq + 1));
  }
  return values;
}

Result<std::vector<config::EnvVar>> writeSecrets(const std::filesystem::path& vantle_dir,
                                                 const config::Config& c, Files& files) {
  std::filesystem::path path = vantle_dir / "mysql.env";
  auto old = readEnv(path);
  // An empty value counts as missing: after "MYSQL_PASSWORD=" a new password is made.
  auto keep = [&](const char* name) {
    auto it = old.find(name);
    return it == old.end() || it->second.empty() ? randomPassword() : it->second;
  };
  std::string root = keep("MYSQL_ROOT_PASSWORD");
  std::string app = keep("MYSQL_PASSWORD");
  std::string text =
      "# Written by Vantle: the local MySQL's settings. Local and fake data only; never commit.\n"
      "MYSQL_ROOT_PASSWORD=" + root + "\n"
      "MYSQL_DATABASE=" + c.Database.Name + "\n"
      "MYSQL_USER=app\n"
      "MYSQL_PASSWORD=" + app + "\n";
  // The write comes before the return, so a failed write hands out no password that the file
  // lacks.
  if (auto w = files.Write(path, text, kSecretMode); !w) return Fail(w.error());
  // DB_USERNAME and DB_DATABASE must match MYSQL_USER and MYSQL_DATABASE above.
  return std::vector<config::EnvVar>{
      {"DB_CONNECTION", "mysql"}, {"DB_HOST", "mysql"},    {"DB_PORT", "3306"},
      {"DB_DATABASE", c.Database.Name}, {"DB_USERNAME", "app"}, {"DB_PASSWORD", app},
  };
}

Status writeAppEnv(const std::filesystem::path& vantle_dir, const config::Config& c,
                   const std::vector<config::EnvVar>& database, Files& files) {
  std::filesystem::path path = vantle_dir / "app.env";
  std::vector<config::EnvVar> vars = database;
  for (auto& v : c.SignInEnv()) vars.push_back(std::move(v));
  if (vars.empty()) {
    std::error_code ec;
    // A file that is already gone sets no error.
    std::filesystem::remove(path, ec);
    if (ec) return Fail("remove " + path.string() + ": " + ec.message());
    return {};
  }
  std::string text =
      "# Written by Vantle from vantle.json: the app container's environment. It beats the app's .env, which\n"
      "# Vantle never touches. Local and fake data only; never commit.\n";
  std::string last_comment;
  for (const auto& v : vars) {
    std::string comment =
        v.Name.starts_with("DB_")
            ? "# The local MySQL (Laravel's names). On Morvale the app reads its own configuration file instead."
            : "# sign_in: " + c.SignIn + " (KIVRAN's names)";
    // A heading is written only where it changes: six DB_ variables followed by sign-in ones give
    // two headings, not one per line.
    if (comment != last_comment) {
      text += comment + "\n";
      last_comment = comment;
    }
    text += v.Name + "=" + v.Value + "\n";
  }
  return files.Write(path, text, kSecretMode);
}

}  // namespace vantle::stack
