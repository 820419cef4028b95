#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace vantle {

// Base of the typed details an error may carry. A package declares a subtype
// per cause it wants callers to recognise (no settings file, a validation
// failure, ...); callers find it with Error::As even through wrapping.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// An error value: a message for people, an optional typed detail, and an
// optional cause it wraps. Copies share the detail and the cause.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}

  // The %w form: a new message (which normally already quotes the cause's
  // text) that keeps the cause attached so that As/Is still see it.
  static Error Wrap(std::string message, Error cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The first detail of type D along the chain of causes, or nullptr.
  template <class D>
  const D* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const D* d = dynamic_cast<const D*>(e->detail_.get())) return d;
    }
    return nullptr;
  }
  template <class D>
  bool Is() const {
    return As<D>() != nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const ErrorDetail> detail_;
  std::shared_ptr<const Error> cause_;
};

// The detail of an error the operating system reported, with its number
// (errno), for callers whose advice depends on the cause: a full disk is
// mended otherwise than a missing permission.
struct SystemError : ErrorDetail {
  explicit SystemError(int number) : Number(number) {}
  int Number;
};

// An error with message and the SystemError detail of errnum.
Error SystemFailure(std::string message, int errnum);

// Whether errnum says the disk is full (or, where there are quotas, the
// user's share of it).
bool NoSpaceLeft(int errnum);

// The outcome of an operation that yields a T or fails.
template <class T>
using Result = tl::expected<T, Error>;

// The outcome of an operation that yields nothing or fails.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> Fail(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

// The text of errno as the C library words it ("no such file or directory"
// style is not promised: it is strerror's own wording).
std::string ErrnoText(int errnum);

}  // namespace vantle
