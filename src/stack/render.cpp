#include "stack/render.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "assets/assets.h"
#include "stack/compose_file.h"
#include "stack/cron_files.h"
#include "stack/env_files.h"
#include "stack/names.h"
#include "stack/recipe.h"

namespace vantle::stack {
namespace {

constexpr std::string_view kGitignore =
    "# Vantle writes this folder on every `vantle up`; it holds local passwords. Never commit it.\n*\n";

// Past this, mysql.env is no file Vantle wrote.
constexpr std::uintmax_t kMaxSecretsBytes = 1 << 20;

// The files of .vantle that come straight from the settings and the assets,
// by name relative to the folder; nothing is written yet, so a settings
// problem found on the way leaves the folder as it was.
Result<std::map<std::string, std::string>> Generate(const config::Config& c, const RenderChoices& choices) {
  std::map<std::string, std::string> generated;
  generated[".gitignore"] = kGitignore;
  generated["haproxy.cfg"] = assets::Must("stack/haproxy.cfg");
  std::string major = c.Major();
  for (const std::string& name : {std::string("vhost.conf"), "php" + major + ".ini", std::string("LICENSE.md")}) {
    auto asset = assets::Find("morvale/" + name);
    if (!asset) return Fail(fmt::format("Vantle has no Morvale php.ini for PHP {} (image {})", major, c.Image));
    generated["morvale/" + name] = std::string(*asset);
  }
  tmplData data = MakeTmplData(c, choices);
  generated["compose.yaml"] = composeFile(data);
  generated["app.Dockerfile"] = appDockerfile(data);
  generated["app.Dockerfile.dockerignore"] = dockerignore(c);
  if (data.WritableMount) generated[std::string(kWritableScript)] = writableScript(data.Writable);
  return generated;
}

// The old passwords are read from mysql.env; anything there but a regular
// file of sane size (a pipe would hang the reading, a link would be read
// through) is refused rather than read or silently replaced, because
// replacing it would lose the passwords the database volume was made with.
Status CheckSecretsFile(const std::filesystem::path& vantle_dir, const config::Config& c) {
  if (!c.Database.MySQL) return {};
  const std::filesystem::path secrets = vantle_dir / "mysql.env";
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(secrets, ec);
  if (ec || !std::filesystem::exists(status)) return {};
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(secrets, ec) <= kMaxSecretsBytes && !ec) {
    return {};
  }
  return Fail(ForeignEntry(
      ".vantle/mysql.env is a link, a pipe or a file too large to be Vantle's; delete it, and Vantle makes new "
      "passwords"));
}

}  // namespace

Status CheckRender(const std::filesystem::path& app_dir, const config::Config& c, const RenderChoices& choices) {
  if (auto checked = CheckVantleDir(app_dir); !checked) return checked;
  const std::filesystem::path vantle = app_dir / ".vantle";
  if (auto checked = CheckFolder(vantle / "morvale"); !checked) return checked;
  if (!c.Cron.empty()) {
    if (auto checked = CheckFolder(vantle / "cron"); !checked) return checked;
  }
  if (auto checked = CheckSecretsFile(vantle, c); !checked) return checked;
  if (auto generated = Generate(c, choices); !generated) return Fail(generated.error());
  return {};
}

Status Render(const std::filesystem::path& app_dir, const config::Config& c,
              const RenderChoices& choices, Files& files) {
  auto vantle = MakeVantleDir(app_dir);
  if (!vantle) return Fail(vantle.error());
  if (auto checked = CheckSecretsFile(*vantle, c); !checked) return checked;
  if (auto made = MakeDirs(*vantle / "morvale"); !made) return made;

  auto generated = Generate(c, choices);
  if (!generated) return Fail(generated.error());
  for (const auto& [name, bytes] : *generated) {
    if (auto w = files.Write(*vantle / name, bytes, std::filesystem::perms(0644)); !w) return w;
  }
  if (auto cron = writeCron(*vantle, c, files); !cron) return cron;

  std::vector<config::EnvVar> database;
  if (c.Database.MySQL) {
    auto secrets = writeSecrets(*vantle, c, files);
    if (!secrets) return Fail(secrets.error());
    database = std::move(*secrets);
  }
  return writeAppEnv(*vantle, c, database, files);
}

Result<std::filesystem::path> RenderFallback(const std::filesystem::path& app_dir, Files& files) {
  auto vantle = MakeVantleDir(app_dir);
  if (!vantle) return Fail(vantle.error());
  std::filesystem::path dir = *vantle / "fallback";
  if (auto made = MakeDirs(dir); !made) return Fail(made.error());
  for (std::string_view name : assets::List("fallback/")) {
    std::string_view base = name.substr(name.rfind('/') + 1);
    auto w = files.Write(dir / std::string(base), assets::Must(name), std::filesystem::perms(0755));
    if (!w) return Fail(w.error());
  }
  return dir;
}

}  // namespace vantle::stack
