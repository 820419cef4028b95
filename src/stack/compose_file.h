#pragma once

#include <string>

#include "stack/tmpl_data.h"

namespace vantle::stack {

// The text of .vantle/compose.yaml: the app, the proxy and, with MySQL, the
// database, with comments that explain each choice to the reader.
std::string composeFile(const tmplData& d);

}  // namespace vantle::stack
