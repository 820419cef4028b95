#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "error/error.h"
#include "io/env.h"
#include "io/writer.h"

namespace vantle::http {

// What the caller learns when the final answer's headers have arrived,
// before any of its body reaches Request::Sink.
struct Head {
  int Status = 0;
  int64_t ContentLength = -1;  // -1 when the server did not say
};

// One request. Everything not set keeps libcurl's defaults: no time limit,
// the usual proxy variables honoured (never for 127.0.0.1 and localhost).
struct Request {
  std::string Method = "GET";
  std::string URL;
  // "Name: value" lines sent to every address the request reaches.
  std::vector<std::string> Headers;
  // "Name: value" lines sent only while the request stays on the first
  // address's scheme, host and port, and only over HTTPS or to the loopback
  // address: credentials that must not follow a redirect elsewhere.
  std::vector<std::string> OriginHeaders;
  // The whole exchange, body included; zero means no limit.
  std::chrono::milliseconds Timeout{0};
  bool FollowRedirects = true;
  // With FollowRedirects: a redirect is followed only while it stays on the
  // first address's scheme, host and port. One that points elsewhere is
  // itself the answer, and no request goes there.
  bool StayOnOrigin = false;
  // At most this many body bytes are read; the rest is not. -1: all of it.
  int64_t MaxBody = -1;
  // When set, a body that breaks off after the final answer's head arrived
  // (a reading error, the time limit) is no error: the answer comes with
  // what was read, and Response::BodyError says what happened.
  bool KeepBrokenBody = false;
  // When set, the body streams here instead of into Response::Body.
  io::Writer* Sink = nullptr;
  // Called once with the final answer's status and length.
  std::function<void(const Head&)> OnHead;
  // A floor under the transfer's speed: when fewer than LowSpeedBytes bytes
  // a second move for LowSpeedTime on end (a server that stopped sending,
  // before or during the body), the request ends with an ErrStalled error.
  // Zero bytes: no floor.
  int64_t LowSpeedBytes = 0;
  std::chrono::seconds LowSpeedTime{0};
  // When set, asked about once a second while the exchange runs, also while
  // nothing arrives; true ends it at once with an ErrStopped error.
  std::function<bool()> Stop;
};

// Details of Do's errors for the causes a caller may act on; found with
// Error::Is.
struct ErrStalled : ErrorDetail {};  // Request's speed floor was not kept
struct ErrStopped : ErrorDetail {};  // Request::Stop said so

// The answer. A non-2xx status is an answer, not an error.
struct Response {
  int Status = 0;
  int64_t ContentLength = -1;
  std::string Body;        // empty when the request had a Sink
  int64_t BodyBytes = 0;   // how many body bytes were read
  bool Truncated = false;  // MaxBody cut the body short
  std::string BodyError;   // why the body broke off, under KeepBrokenBody
  std::string URL;         // the address that answered, after redirects
};

// Makes HTTP and HTTPS requests. The program has one, HostClient; tests put
// a fake or a client of a local server in its place.
class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and reads the answer. An error means no answer came
  // (no connection, a time-out, a certificate that does not verify, a
  // broken stream); its message names the cause.
  virtual Result<Response> Do(const Request& request) = 0;
};

// The real client. libcurl is loaded on the first request, so commands that
// make none do not pay for loading it.
// TLS is always verified: against the system's store, or the bundle in
// SSL_CERT_FILE and the folder in SSL_CERT_DIR when they are set.
class CurlClient : public Client {
 public:
  explicit CurlClient(io::Getenv getenv = io::HostGetenv) : getenv_(std::move(getenv)) {}
  Result<Response> Do(const Request& request) override;

 private:
  io::Getenv getenv_;
};

// The client of the system Vantle runs on: CurlClient on Linux and macOS;
// on Windows, WinHTTP, with TLS verified against the Windows certificate
// store (a company's CA is trusted by adding it there), the proxy from
// HTTPS_PROXY and NO_PROXY or else the system's, and never a proxy for the
// loopback address.
class HostClient : public Client {
 public:
  explicit HostClient(io::Getenv getenv = io::HostGetenv) : getenv_(std::move(getenv)) {}
  Result<Response> Do(const Request& request) override;

 private:
  io::Getenv getenv_;
};

}  // namespace vantle::http
