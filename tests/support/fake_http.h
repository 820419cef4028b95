/*
 * Answers HTTP requests from a queue of scripted functions instead of the network. Answer and
 * Refuse each build such a function and hand it to Then, which queues it; Do records the request,
 * picks the function at the front and runs it. One mutex guards the queue and the record, so
 * requests may come from several threads.
 */
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.h"

namespace vantle::testing {

// A scripted http::Client: answers are queued and the last one repeats.
//
//   FakeHTTP web;
//   web.Answer(503).Answer(200, "hello");
//   web.Refuse("Failed to connect to 127.0.0.1 port 8080");
class FakeHTTP : public http::Client {
 public:
  using Script = std::function<Result<http::Response>(const http::Request&)>;

  FakeHTTP& Answer(int status, std::string body = "") {
    return Then([status, body](const http::Request& request) -> Result<http::Response> {
      http::Response r;
      r.Status = status;
      r.Body = body;
      r.BodyBytes = static_cast<int64_t>(body.size());
      r.URL = request.URL;
      return r;
    });
  }
  FakeHTTP& Refuse(std::string message) {
    return Then([message](const http::Request&) -> Result<http::Response> { return Fail(message); });
  }
  FakeHTTP& Then(Script script) {
    std::lock_guard lock(mu_);
    scripts_.push_back(std::move(script));
    return *this;
  }

  Result<http::Response> Do(const http::Request& request) override {
    Script script;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      if (scripts_.empty()) return Fail("fake http: no answer for " + request.URL);
      script = scripts_.front();
      // The last script stays queued: after Answer(503).Answer(200) the requests get 503, 200, 200
      // and so on.
      if (scripts_.size() > 1) scripts_.pop_front();
    }
    // Run from a copy and outside the lock, so that a script may itself call Then, Do or Requests
    // without a deadlock.
    return script(request);
  }

  std::vector<http::Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<Script> scripts_;
  std::vector<http::Request> requests_;
};

}  // namespace vantle::testing
