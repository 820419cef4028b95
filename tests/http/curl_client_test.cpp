#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "io/writer.h"
#include "support/env.h"
#include "support/gate.h"
#include "support/local_server.h"
#include "support/wine.h"

// The program's client, whichever the system has: libcurl on Linux, WinHTTP
// on Windows (the Windows tests run this file too); the same cases hold both
// to the same promises.
namespace vantle::http {
namespace {

using testing::LocalServer;

// Two servers, so that a redirect can leave the first one's origin.
struct Servers {
  LocalServer home, away;
  std::vector<std::string> homeTokens, awayTokens;

  Servers() {
    home.http.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    home.http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    home.http.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
      homeTokens.push_back(req.get_header_value("PRIVATE-TOKEN"));
      res.set_redirect(away.URL("/target"));
    });
    home.http.Get("/here", [this](const httplib::Request& req, httplib::Response& res) {
      homeTokens.push_back(req.get_header_value("PRIVATE-TOKEN"));
      res.set_redirect("/page");
    });
    home.http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    home.http.Get("/half", [](const httplib::Request&, httplib::Response& res) {
      // Promises 100 bytes, sends 11, then hangs up.
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("half a page", 11);
        return false;
      });
    });
    home.http.Get("/stalls", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("a start", 7);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return false;
      });
    });
    home.http.Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
      res.status = 418;
      res.set_content("short and stout", "text/plain");
    });
    away.http.Get("/target", [this](const httplib::Request& req, httplib::Response& res) {
      awayTokens.push_back(req.get_header_value("PRIVATE-TOKEN") + "|" + req.get_header_value("X-Plain"));
      res.set_content("arrived", "text/plain");
    });
    home.Start();
    away.Start();
  }
};

TEST(HostClient, AnswersAndRedirects) {
  Servers s;
  HostClient client;
  struct Case {
    std::string path;
    bool follow;
    int status;
    std::string body;
    std::string url;
  } cases[] = {
      {"/page", true, 200, "hello", s.home.URL("/page")},
      {"/teapot", true, 418, "short and stout", s.home.URL("/teapot")},
      {"/moved", true, 200, "arrived", s.away.URL("/target")},
      {"/moved", false, 302, "", s.home.URL("/moved")},
      {"/missing", true, 404, "", s.home.URL("/missing")},
  };
  for (const Case& c : cases) {
    Request request;
    request.URL = s.home.URL(c.path);
    request.FollowRedirects = c.follow;
    auto answer = client.Do(request);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().message();
    EXPECT_EQ(answer->Status, c.status) << c.path;
    if (c.status != 404) {
      EXPECT_EQ(answer->Body, c.body) << c.path;
    }
    EXPECT_EQ(answer->URL, c.url) << c.path;
  }
}

TEST(HostClient, OriginHeadersNeverLeaveTheFirstOrigin) {
  Servers s;
  HostClient client;
  Request request;
  request.URL = s.home.URL("/moved");
  request.Headers = {"X-Plain: everywhere"};
  request.OriginHeaders = {"PRIVATE-TOKEN: secret"};
  auto answer = client.Do(request);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->Body, "arrived");
  EXPECT_THAT(s.homeTokens, ::testing::ElementsAre("secret"));
  EXPECT_THAT(s.awayTokens, ::testing::ElementsAre("|everywhere"));

  // A redirect within the origin keeps them.
  request.URL = s.home.URL("/here");
  answer = client.Do(request);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->Body, "hello");
  EXPECT_THAT(s.homeTokens, ::testing::ElementsAre("secret", "secret"));
}

// A probe of one server must stay on it: a redirect elsewhere is the answer,
// and the other server never hears of the request.
TEST(HostClient, StayOnOriginAnswersWithARedirectElsewhere) {
  Servers s;
  HostClient client;
  Request request;
  request.StayOnOrigin = true;
  request.URL = s.home.URL("/moved");
  auto answer = client.Do(request);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->Status, 302);
  EXPECT_EQ(answer->URL, s.home.URL("/moved"));
  EXPECT_THAT(s.awayTokens, ::testing::IsEmpty());

  // Within the origin it is followed as ever.
  request.URL = s.home.URL("/here");
  answer = client.Do(request);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->Body, "hello");
  EXPECT_EQ(answer->URL, s.home.URL("/page"));
}

TEST(HostClient, BodyCapStreamingAndHead) {
  Servers s;
  HostClient client;
  Request request;
  request.URL = s.home.URL("/big");
  request.MaxBody = 4096;
  auto capped = client.Do(request);
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_EQ(capped->Body.size(), 4096u);
  EXPECT_TRUE(capped->Truncated);

  io::StringWriter sink;
  Head head;
  int heads = 0;
  request.MaxBody = -1;
  request.Sink = &sink;
  request.OnHead = [&](const Head& h) {
    head = h;
    ++heads;
  };
  auto streamed = client.Do(request);
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(streamed->Body, "");
  EXPECT_EQ(streamed->BodyBytes, 100000);
  EXPECT_FALSE(streamed->Truncated);
  EXPECT_EQ(sink.str(), std::string(100000, 'x'));
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.ContentLength, 100000);
}

// A writer that refuses everything.
class BrokenSink : public io::Writer {
 public:
  Status Write(std::string_view) override { return Fail("disk full"); }
};

TEST(HostClient, Failures) {
  Servers s;
  HostClient client;
  BrokenSink broken;
  Request sinking;
  sinking.URL = s.home.URL("/page");
  sinking.Sink = &broken;
  auto refused = client.Do(sinking);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "disk full");

  Request slow;
  slow.URL = s.home.URL("/slow");
  slow.Timeout = std::chrono::milliseconds(300);
  auto late = client.Do(slow);
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().message(), ::testing::StartsWith("timed out requesting " + slow.URL));

  int port = s.away.port();
  s.away.http.stop();
  Request nobody;
  nobody.URL = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto none = client.Do(nobody);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().message(), ::testing::HasSubstr("onnect"));

  Request invalid;
  invalid.URL = "not a url";
  EXPECT_FALSE(client.Do(invalid));
}

// Whether a body that breaks off after the head is an error is the
// caller's choice; without a head there is no answer either way.
TEST(HostClient, BrokenBodies) {
  Servers s;
  HostClient client;
  struct Case {
    std::string path;
    bool keep;
    bool answered;
    std::string body, error;  // error: the start of BodyError or of the failure
  } cases[] = {
      {"/half", false, false, "", "the answer from 127.0.0.1 broke off after 11 bytes: "},
      {"/half", true, true, "half a page", "the answer from 127.0.0.1 broke off after 11 bytes: "},
      {"/stalls", false, false, "", "timed out requesting "},
      {"/stalls", true, true, "a start", "timed out requesting "},
      {"/slow", true, false, "", "timed out requesting "},
      {"/page", true, true, "hello", ""},
  };
  for (const auto& c : cases) {
    // Wine's WinHTTP does not keep its receive time-out: it waits on.
    if (testing::UnderWine() && c.error.rfind("timed out", 0) == 0) continue;
    Request req;
    req.URL = s.home.URL(c.path);
    req.Timeout = std::chrono::milliseconds(500);
    req.KeepBrokenBody = c.keep;
    auto answer = client.Do(req);
    ASSERT_EQ(bool(answer), c.answered) << c.path << " " << (answer ? "" : answer.error().message());
    if (!answer) {
      EXPECT_THAT(answer.error().message(), ::testing::StartsWith(c.error)) << c.path;
      continue;
    }
    EXPECT_EQ(answer->Status, 200) << c.path;
    EXPECT_EQ(answer->Body, c.body) << c.path;
    if (c.error.empty()) EXPECT_EQ(answer->BodyError, "") << c.path;
    else EXPECT_THAT(answer->BodyError, ::testing::StartsWith(c.error)) << c.path;
  }
}

// A server that stops sending is given up after the floor's time, before
// its head or during its body; one that is slow but steady is not; and a
// caller can stop a request that waits on nothing.
TEST(HostClient, SpeedFloorAndStop) {
  LocalServer server;
  testing::Gate gate;
  server.http.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("late", "text/plain");
  });
  server.http.Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write(std::string(100, 's').data(), 100);
      gate.Wait();
      return false;
    });
  });
  server.http.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 7500) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sink.write(std::string(300, 'y').data(), 300);
      return true;
    });
  });
  server.Start();
  HostClient client;

  for (const std::string path : {"/silent", "/stalls"}) {
    // Wine's WinHTTP does not keep its receive time-out while it waits for a
    // head; a trickle is still caught between reads.
    if (testing::UnderWine() && path == "/silent") continue;
    Request floored;
    floored.URL = server.URL(path);
    floored.LowSpeedBytes = 1000;
    floored.LowSpeedTime = std::chrono::seconds(1);
    auto stalled = client.Do(floored);
    ASSERT_FALSE(stalled) << path;
    EXPECT_TRUE(stalled.error().Is<ErrStalled>()) << path << ": " << stalled.error().message();
    EXPECT_EQ(stalled.error().message(), "127.0.0.1 stopped sending: less than 1000 bytes a second for 1 seconds")
        << path;
  }

  // 3,000 bytes a second for two and a half seconds, above a floor of 1,000
  // bytes a second over one second.
  Request steady;
  steady.URL = server.URL("/steady");
  steady.LowSpeedBytes = 1000;
  steady.LowSpeedTime = std::chrono::seconds(1);
  auto whole = client.Do(steady);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->Body, std::string(7500, 'y'));

  // Stopped once the head is in, while the body waits.
  std::atomic<bool> stop{false};
  Request stoppable;
  stoppable.URL = server.URL("/stalls");
  stoppable.OnHead = [&](const Head&) { stop = true; };
  stoppable.Stop = [&] { return stop.load(); };
  auto stopped = client.Do(stoppable);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is<ErrStopped>()) << stopped.error().message();
}

TEST(HostClient, PathsGoOutAsWritten) {
  LocalServer server;
  std::mutex mu;
  std::string seen;
  server.http.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen = req.path;
    res.set_content("ok", "text/plain");
  });
  server.Start();
  HostClient client;
  Request req;
  req.URL = server.URL("/a/../b/./c");
  auto answer = client.Do(req);
  ASSERT_TRUE(answer) << answer.error().message();
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, "/a/../b/./c");
}

TEST(HostClient, LoopbackNeverGoesThroughAProxy) {
  Servers s;
  // A proxy that does not exist: a request through it would fail.
  testing::SetEnv("http_proxy", "http://127.0.0.1:9");
  testing::SetEnv("HTTP_PROXY", "http://127.0.0.1:9");
  HostClient client;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    Request request;
    request.URL = "http://" + host + ":" + std::to_string(s.home.port()) + "/page";
    auto answer = client.Do(request);
    ASSERT_TRUE(answer) << host << ": " << answer.error().message();
    EXPECT_EQ(answer->Body, "hello");
  }
  testing::UnsetEnv("http_proxy");
  testing::UnsetEnv("HTTP_PROXY");
}

}  // namespace
}  // namespace vantle::http
