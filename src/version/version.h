#pragma once

#include <string>

#include "version/build_info.h"

namespace vantle::version {

// Which build of Vantle is running.
struct Info {
  std::string Version;    // release number, "0.1.0"
  std::string Commit;     // short commit, or "unknown"
  bool Modified = false;  // built from a tree with uncommitted changes
  std::string Toolchain;  // "g++ 12.2.0"
  std::string OS;         // "linux", "darwin" or "windows"
  std::string Arch;       // "amd64" or "arm64"
};

// The Info of this build.
Info Get();

// The Info that build information b yields: the fixed commit wins, then the
// recorded revision when it is longer than six characters, else "unknown".
Info Resolve(const BuildInfo& b);

// The operating system and processor this program was built for, in the
// names Vantle uses everywhere ("linux", "amd64").
const char* HostOS();
const char* HostArch();

}  // namespace vantle::version
