#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "stack/tmpl_data.h"

namespace vantle::stack {

// The text of .vantle/app.Dockerfile: Morvale's recipe for an app image,
// with Vantle's few additions marked as such.
std::string appDockerfile(const tmplData& d);

// One line of the build-context filter: a slash-separated path relative to
// the app folder ("" for all of it) that covers itself and everything below
// it, and whether the builder may read what it covers. The last rule that
// covers a path decides; a path no rule covers is admitted.
struct ContextRule {
  std::string Path;
  bool Admit = false;
};

// What the builder may read: in mount mode only Morvale's files, the
// writable-paths script and the build script; in bake mode all but .git,
// .vantle (except Morvale's files) and the configuration files.
std::vector<ContextRule> contextRules(const config::Config& c);

// The build-context filter app.Dockerfile.dockerignore: contextRules as
// BuildKit reads them.
std::string dockerignore(const config::Config& c);

// The script that gives writable paths to Apache's group at container start
// in mount mode, then hands over to Morvale's entrypoint.
std::string writableScript(const std::vector<std::string>& writable);

}  // namespace vantle::stack
