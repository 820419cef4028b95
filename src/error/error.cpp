#include "error/error.h"

#include <cstring>

namespace vantle {

Error Error::Wrap(std::string message, Error cause) {
  Error wrapped(std::move(message));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

Error SystemFailure(std::string message, int errnum) {
  return Error(std::move(message), std::make_shared<const SystemError>(errnum));
}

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

}  // namespace vantle
