/*
 * Builds errors that keep their cause or errno attached.
 */
#include "error/error.h"

namespace vantle {

Error Error::Wrap(std::string message, Error cause) {
  Error wrapped(std::move(message));
  // wrapped has no detail itself; As reaches the cause's through this link.
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

Error SystemFailure(std::string message, int errnum) {
  return Error(std::move(message), std::make_shared<const SystemError>(errnum));
}

}  // namespace vantle
