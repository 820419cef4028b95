#include <cerrno>
#include <cstring>

#include "error/error.h"

namespace vantle {

std::string ErrnoText(int errnum) {
  char buffer[256];
  // The GNU variant may return a static string instead of filling buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(errnum, buffer, sizeof buffer);
#else
  if (strerror_r(errnum, buffer, sizeof buffer) != 0) return "error " + std::to_string(errnum);
  return buffer;
#endif
}

bool NoSpaceLeft(int errnum) { return errnum == ENOSPC || errnum == EDQUOT; }

}  // namespace vantle
