#include "stack/render.h"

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

}  // namespace

Status Render(const std::filesystem::path& app_dir, const config::Config& c,
              const RenderChoices& choices, Files& files) {
  const std::filesystem::path vantle = app_dir / ".vantle";
  if (auto made = MakeDirs(vantle / "morvale"); !made) return made;

  // Everything is produced before anything is written, so a settings
  // problem found on the way leaves the folder as it was.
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

  for (const auto& [name, bytes] : generated) {
    if (auto w = files.Write(vantle / name, bytes, std::filesystem::perms(0644)); !w) return w;
  }
  if (auto cron = writeCron(vantle, c, files); !cron) return cron;

  std::vector<config::EnvVar> database;
  if (c.Database.MySQL) {
    auto secrets = writeSecrets(vantle, c, files);
    if (!secrets) return Fail(secrets.error());
    database = std::move(*secrets);
  }
  return writeAppEnv(vantle, c, database, files);
}

Result<std::filesystem::path> RenderFallback(const std::filesystem::path& app_dir, Files& files) {
  std::filesystem::path dir = app_dir / ".vantle" / "fallback";
  if (auto made = MakeDirs(dir); !made) return Fail(made.error());
  for (std::string_view name : assets::List("fallback/")) {
    std::string_view base = name.substr(name.rfind('/') + 1);
    auto w = files.Write(dir / std::string(base), assets::Must(name), std::filesystem::perms(0755));
    if (!w) return Fail(w.error());
  }
  return dir;
}

}  // namespace vantle::stack
