#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "stack/tmpl_data.h"

namespace vantle::stack {

// The text of .vantle/app.Dockerfile: Morvale's recipe for an app image,
// with Vantle's few additions marked as such.
std::string appDockerfile(const tmplData& d);

// The build-context filter app.Dockerfile.dockerignore: in mount mode only
// Morvale's files, the writable-paths script and the build script reach the
// builder; in bake mode all but .git, .vantle and the configuration files.
std::string dockerignore(const config::Config& c);

// The script that gives writable paths to Apache's group at container start
// in mount mode, then hands over to Morvale's entrypoint.
std::string writableScript(const std::vector<std::string>& writable);

}  // namespace vantle::stack
