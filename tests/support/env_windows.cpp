#include <stdlib.h>

#include "support/env.h"

namespace vantle::testing {

// _putenv_s changes the C run-time's copy and the process's own block.
void SetEnv(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }

void UnsetEnv(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

}  // namespace vantle::testing
