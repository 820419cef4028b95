/*
 * Finds out whether a MySQL volume has outlived the secrets file with its passwords, and warns if
 * so; it changes nothing and stops no caller.
 */
#include <filesystem>
#include <system_error>

#include "cli/stack/stack_run.h"
#include "engine/command_lines.h"
#include "stack/names.h"

namespace vantle::cli {

bool secretsLost(const stackRun& s) {
  if (!s.c.Database.MySQL) return false;
  // Whatever else stands there, the render refuses in its own words.
  std::error_code ec;
  // The link itself is looked at, not its target, so even a dangling link counts as present.
  if (std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(s.a->Dir) / kSecretsFile, ec))) {
    return false;
  }
  // An inspect that fails for whatever reason counts as no volume, so no warning is given.
  return s.output(s.engineBin(), engine::VolumeInspectArgs(stack::DatabaseVolume(s.c))).OK();
}

void warnIfSecretsLost(const stackRun& s) {
  if (!secretsLost(s)) return;
  s.a->errorf(
      "warning: {0} is missing, but the database volume {1} is still there, made with the passwords that file "
      "held. New passwords are written now, and that database will refuse them: put the old {0} back (from a "
      "backup) before vantle up. Only vantle down --volumes starts over, and it empties the database.",
      kSecretsFile, stack::DatabaseVolume(s.c));
}

}  // namespace vantle::cli
