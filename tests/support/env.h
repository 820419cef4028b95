#pragma once

#include <string>

namespace vantle::testing {

// Sets or removes a variable of this process's environment, as getenv and
// the programs it starts see it (env_posix.cpp, env_windows.cpp).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

}  // namespace vantle::testing
