/*
 * Turns the recorded build facts into the Info the program reports: Get passes kBuildInfo to
 * Resolve, which adds the system and processor chosen by the preprocessor.
 */
#include "version/version.h"

#include <string_view>

namespace vantle::version {

const char* HostOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* HostArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "unknown";
#endif
}

Info Resolve(const BuildInfo& b) {
  Info info;
  info.Version = b.release;
  info.Commit = b.commit;
  info.Toolchain = b.toolchain;
  info.OS = HostOS();
  info.Arch = HostArch();
  if (b.has_vcs) {
    info.Modified = std::string_view(b.modified) == "true";
    std::string_view revision = b.revision;
    // A revision of exactly 7 characters is taken whole and a longer one is cut to 7, while a
    // fixed commit keeps its length.
    if (info.Commit.empty() && revision.size() > 6) info.Commit = std::string(revision.substr(0, 7));
  }
  if (info.Commit.empty()) info.Commit = "unknown";
  return info;
}

Info Get() { return Resolve(kBuildInfo); }

}  // namespace vantle::version
