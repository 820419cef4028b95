// The smoke test's requests against a real server on 127.0.0.1, through the
// program's own HTTP client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/stack/stack_run.h"
#include "cli/test/smoke_test.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/local_server.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A local server with a few pages, on a port of its own.
class Site {
 public:
  Site() {
    auto& http = server_.http;
    http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("home", "text/plain"); });
    http.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/", 302); });
    http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // The marker only at the very end: past what the test reads.
      res.set_content(std::string(kMaxBodyRead, 'a') + "MARKER", "text/plain");
    });
    http.Get("/half", [](const httplib::Request&, httplib::Response& res) {
      // Promises 100 bytes, sends 11, then hangs up.
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("half a page", 11);
        return false;
      });
    });
    http.Get(R"(/dots/\.\./written)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("as written", "text/plain");
    });
    http.Get("/stuck", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      released_.wait(lock, [this] { return release_; });
      res.set_content("late", "text/plain");
    });
    server_.Start();
  }
  ~Site() {
    // A stuck page must end before the server can stop.
    {
      std::lock_guard lock(mu_);
      release_ = true;
    }
    released_.notify_all();
  }
  int port() const { return server_.port(); }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  testing::LocalServer server_;  // last, so that it stops first
};

struct Fixture {
  testing::TempDir dir;
  testing::FakeRunner runner;
  testing::TestApp t;
  http::CurlClient client;
  std::optional<stackRun> s;

  explicit Fixture(int port) : t(dir.str()) {
    dir.Write("vantle.json", R"({"name": "shop", "http_port": )" + std::to_string(port) + "}");
    testing::ScriptDockerEngine(runner);
    t.app.Runner = &runner;
    t.app.Now = nullptr;  // the real clock
    s = openStack(t.app, engine::Context::Background()).first;
  }
};

TEST(TestRequests, AgainstALocalServer) {
  Site site;
  Fixture f(site.port());
  ASSERT_TRUE(f.s) << f.t.err.str();
  struct Case {
    std::string path;
    std::string contains;
    bool pass;
    std::string detail;  // a pattern
  } cases[] = {
      {"/", "", true, R"(200 in [0-9.]+m?s)"},
      {"/", "home", true, R"(200, has "home")"},
      // The redirect is the answer; its target is never asked for.
      {"/moved", "", true, R"(302 in [0-9.]+m?s)"},
      {"/moved", "home", false, R"(answered 302 without "home")"},
      {"/big", "aaaa", true, R"(200, has "aaaa")"},
      {"/big", "MARKER", false, R"(answered 200 without "MARKER")"},
      {"/nowhere", "", true, R"(404 in [0-9.]+m?s)"},
      // A body that breaks off is judged on what was read.
      {"/half", "", true, R"(200 in [0-9.]+m?s)"},
      {"/half", "half a page", true, R"(200, has "half a page")"},
      {"/half", "rest", false, R"(answered 200 without "rest")"},
      // The path goes to the app as written, dot segments too.
      {"/dots/../written", "as written", true, R"(200, has "as written")"},
  };
  for (const auto& c : cases) {
    testResult r = request(*f.s, f.client, c.path, 0, c.contains);
    EXPECT_EQ(r.Pass, c.pass) << c.path << " " << r.Detail;
    EXPECT_THAT(r.Detail, MatchesRegex(c.detail)) << c.path;
  }
}

TEST(TestRequests, NoAnswerIsAFailedResult) {
  int closed = 0;
  {
    Site gone;
    closed = gone.port();
  }
  Fixture f(closed);
  ASSERT_TRUE(f.s);
  testResult r = request(*f.s, f.client, "/", 0, "");
  EXPECT_FALSE(r.Pass);
  EXPECT_THAT(r.Detail, StartsWith("no answer: "));
}

// A page that never answers ends the request after the time limit (15
// seconds), as a failed result.
TEST(TestRequests, PageThatNeverAnswersEndsAtTheLimit) {
  Site site;
  Fixture f(site.port());
  ASSERT_TRUE(f.s);
  testResult r = request(*f.s, f.client, "/stuck", 0, "");
  EXPECT_FALSE(r.Pass);
  EXPECT_THAT(r.Detail, StartsWith("no answer: "));
}

}  // namespace
}  // namespace vantle::cli
