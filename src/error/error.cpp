#include "error/error.h"

namespace vantle {

Error Error::Wrap(std::string message, Error cause) {
  Error wrapped(std::move(message));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace vantle
