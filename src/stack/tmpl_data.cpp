/*
 * Gathers the settings and the caller's choices into one flat record, so that the compose file and
 * the recipe work from the same cleaned paths and derived flags. Some fields are computed from
 * ones set earlier, so the order of assignments matters.
 */
#include "stack/tmpl_data.h"

#include "stack/cron_files.h"
#include "stack/names.h"

namespace vantle::stack {

Images PinnedImages() { return {std::string(kProxyImage), std::string(kMySQLImage)}; }

tmplData MakeTmplData(const config::Config& c, const RenderChoices& choices) {
  tmplData d;
  d.VantleVersion = choices.VantleVersion;
  d.Project = Project(c);
  d.BaseImage = choices.BaseImage;
  d.AppImage = AppImage(c);
  d.ConfigImage = c.Image;
  d.FallbackLabel = choices.FallbackLabel;
  d.Platform = choices.Platform;

  std::string public_dir = config::Clean(c.PublicDir);
  // "public" gives "src/public", and an empty path or "." gives "src"; the recipe puts /morvale/
  // in front.
  d.PublicDir = public_dir.empty() || public_dir == "." ? "src" : "src/" + public_dir;
  d.TimeZone = c.TimeZone;
  d.ServerName = c.ServerName;
  d.Environment = c.Environment;
  std::string deployments = config::Clean(c.Deployments);
  // "deploy" becomes "./deploy/", while an empty path or "." leaves the field empty.
  d.Deployments = deployments.empty() || deployments == "." ? "" : "./" + deployments + "/";

  d.ProxyImage = choices.images.Proxy;
  d.MySQLImage = choices.images.MySQL;
  d.HealthCheck = HealthCheck(c);
  // Built from the trimmed or default text just stored, since healthTest recognises a list by its
  // very first character.
  d.HealthTest = healthTest(d.HealthCheck);
  d.Major = c.Major();
  d.BuildScript = config::Clean(c.BuildScript);
  if (!d.BuildScript.empty()) {
    size_t slash = d.BuildScript.rfind('/');
    d.BuildScriptBase = slash == std::string::npos ? d.BuildScript : d.BuildScript.substr(slash + 1);
  }
  d.CronMount = kCronMount;
  d.CronHash = cronHash(c);
  d.UsernsMode = choices.UsernsMode;
  d.StartInterval = choices.StartInterval;
  d.WritableScript = kWritableScript;

  d.MySQL = c.Database.MySQL;
  d.Bake = c.Mode == "bake";
  d.AppEnv = AppEnv(c);
  d.Cron = !c.Cron.empty();
  d.HTTPPort = c.HTTPPort;
  d.DBPort = c.Database.Port;
  for (const auto& file : c.ConfigFiles) d.ConfigFiles.push_back(config::Clean(file.Path));
  for (const auto& path : c.Writable) d.Writable.push_back(config::Clean(path));
  // Reads Bake and Writable, so it must stay below both.
  d.WritableMount = !d.Bake && !d.Writable.empty();
  return d;
}

}  // namespace vantle::stack
