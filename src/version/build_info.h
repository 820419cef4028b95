#pragma once

namespace vantle::version {

// What the build recorded about itself; the generated source defines it.
struct BuildInfo {
  const char* release;       // fixed release number, "0.1.0"
  const char* commit;        // commit fixed at build time; usually empty
  const char* toolchain;     // compiler name and version
  bool has_vcs;              // the source was a git checkout
  const char* revision;      // full revision from git, when has_vcs
  const char* modified;      // "true" or "false", when has_vcs
};

extern const BuildInfo kBuildInfo;

}  // namespace vantle::version
