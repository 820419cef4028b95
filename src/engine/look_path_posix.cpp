#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/runner.h"
#include "io/env.h"
#include "text/path.h"
#include "text/quote.h"

namespace vantle::engine {
namespace {

// 0 when path is a file this process may execute, else the errno why not.
int checkExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // AT_EACCESS asks with the effective ids, as the shell's own lookup does.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

Error lookError(std::string_view name, std::string_view reason) {
  return Error("cannot run " + text::Quote(name) + ": " + std::string(reason));
}

}  // namespace

vantle::Result<std::string> ExecRunner::LookPath(std::string_view name) {
  std::string file(name);
  // A name with a slash is a path already; the search path is not consulted.
  if (file.find('/') != std::string::npos) {
    if (int err = checkExecutable(file); err != 0) {
      return Fail(lookError(name, ErrnoText(err)));
    }
    return file;
  }
  std::string path = io::HostGetenv("PATH");
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string_view entry = std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
    // Made, not assigned: GCC 12 warns falsely (-Wrestrict) on assigning a
    // literal to a string that may be empty.
    std::string dir(entry.empty() ? std::string_view(".") : entry);
    std::string candidate = text::JoinHost(dir, file);
    if (checkExecutable(candidate) == 0) {
      // A program found through "." or an empty entry would run whatever the
      // current folder holds under that name; refuse it, as the shell's
      // safer modern lookups do.
      if (!text::IsAbsHost(candidate)) {
        return Fail(lookError(name, "the search path finds it only in the current folder, which Vantle does not run "
                                    "programs from"));
      }
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Fail(lookError(name, "it is in no folder of the search path (PATH)"));
}

}  // namespace vantle::engine

#endif
