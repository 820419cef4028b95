/*
 * Checks the test command, which requests pages from a running stack, runs its health check inside
 * the app container and looks for new fatal errors in the Apache log. The fixture puts a fake
 * runner, a fake web client and a stepped clock into the app, with answers that make a run pass;
 * each test replaces the answers it cares about before calling Run. Some tests call openStack and
 * request directly to judge a single address. The log is counted first and read last, so the count
 * decides which tail line a test must script. Exit code 1 means a failed check, 2 a run that was
 * refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "cli/test/smoke_test.h"
#include "http/client.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "text/fields.h"

namespace vantle::cli {
namespace {

using testing::Answer;
using testing::FakeRunner;
using testing::RunFailure;
using testing::TempDir;

const std::string kCompose = "docker compose -f .vantle/compose.yaml -p vantle-shop ";
const std::string kPS = kCompose + "ps -a --format json";
const std::string kLogLines = kCompose + "exec -T app wc -l /morvale/logs/apache/error.log";
const std::string kHealth = kCompose + "exec -T app sh -c *";
// The check used when the settings name none. It exits 1 when the page cannot be fetched and 0
// otherwise, and results quote it whole.
const std::string kDefaultCheck = "php -r \"exit(@file_get_contents('http://127.0.0.1/') === false ? 1 : 0);\"";

std::string Tail(int from) {
  return kCompose + "exec -T app tail -n +" + std::to_string(from) + " /morvale/logs/apache/error.log";
}

std::string Container(const std::string& service, const std::string& state, const std::string& health = "") {
  return R"({"Service":")" + service + R"(","State":")" + state + R"(","Health":")" + health + "\"}\n";
}

// Answers by address from a table, and keeps every request it was given.
class FakeHTTP : public http::Client {
 public:
  std::map<std::string, Result<http::Response>> answers;
  std::vector<http::Request> asked;

  void Answer(const std::string& path, int status, std::string body = "") {
    http::Response r;
    r.Status = status;
    r.Body = std::move(body);
    answers.insert_or_assign("http://127.0.0.1:8080" + path, r);
  }
  void Refuse(const std::string& path, const std::string& why) {
    answers.insert_or_assign("http://127.0.0.1:8080" + path, Fail(why));
  }

  // Records the request before looking it up, so asked also holds requests that fail. An address
  // without an entry fails like a closed port, which is where the refused case in RequestVerdicts
  // gets its text.
  Result<http::Response> Do(const http::Request& request) override {
    asked.push_back(request);
    auto it = answers.find(request.URL);
    if (it == answers.end()) return Fail("Failed to connect to 127.0.0.1 port 8080: Connection refused");
    return it->second;
  }
};

// An app whose stack runs, with a clock that moves 12.4 ms per reading.
struct Fixture {
  TempDir dir;
  FakeRunner runner;
  FakeHTTP web;
  testing::TestApp t;
  // Moves on by one at each clock reading. Two neighbouring readings lie 12.4 ms apart, which
  // results show as 12ms.
  int ticks = 0;

  explicit Fixture(const std::string& settings = R"({"name": "shop"})") : t(dir.str()) {
    dir.Write("vantle.json", settings);
    testing::ScriptDockerEngine(runner);
    t.app.Runner = &runner;
    t.app.HTTP = &web;
    // The clock captures this and the app holds pointers to runner and web, so a Fixture must stay
    // where it was built and not be copied or moved.
    t.app.Now = [this] {
      return std::chrono::steady_clock::time_point() + std::chrono::microseconds(12'400) * ticks++;
    };
    // Broader patterns than the tests' own, so that a test's answer for
    // the exact line wins instead of queueing behind these.
    runner.On(kCompose + "ps *", Answer(Container("app", "running", "healthy") + Container("proxy", "running")));
    // A count of 12 makes the command ask for Tail(13), the line a test scripts when it keeps this
    // answer.
    runner.On(kCompose + "exec -T app wc *", Answer("12 /morvale/logs/apache/error.log\n"));
    runner.On(kCompose + "exec -T app sh *", Answer(""));
    runner.On(kCompose + "exec -T app tail *", Answer("[Mon Dec 14] [php:notice] PHP Notice: nothing much\n"));
    web.Answer("/", 200, "<h1>shop</h1>");
  }
};

TEST(Test, AllPassedWordForWord) {
  Fixture f(R"({"name": "shop", "test": {"requests": [{"path": "/health.php", "status": 200, "contains": "ok"}]}})");
  f.web.Answer("/health.php", 200, "ok\n");
  EXPECT_EQ(f.t.Run({"test"}), 0) << f.t.err.str();
  // Names are padded to 14 columns. GET /health.php is 15 long; it is not cut, but pushes its
  // detail one column to the right.
  EXPECT_EQ(f.t.out.str(),
            "\n  Vantle test  shop at http://localhost:8080\n\n"
            "  [ OK ] GET /          200 in 12ms\n"
            "  [ OK ] Health check   " + kDefaultCheck + " said yes\n"
            "  [ OK ] GET /health.php 200, has \"ok\"\n"
            "  [ OK ] PHP errors     no fatal errors while testing\n"
            "\n"
            "  All 4 passed. Morvale would not notice the difference.\n"
            "\n");
  EXPECT_EQ(f.t.err.str(), "");
  // The error log is counted before the first request.
  auto lines = f.runner.Lines();
  // Web requests do not pass through the runner, so the last three lines are the count, the health
  // check and the tail.
  EXPECT_EQ(lines[lines.size() - 3], kLogLines);
  ASSERT_EQ(f.web.asked.size(), 2u);
  // Redirects are not followed, so a 302 is itself the answer to judge. The body limit of 4194304
  // bytes is 4 MiB.
  for (const http::Request& r : f.web.asked) {
    EXPECT_EQ(r.Method, "GET");
    EXPECT_FALSE(r.FollowRedirects);
    EXPECT_EQ(r.Timeout, std::chrono::seconds(15));
    EXPECT_EQ(r.MaxBody, 4194304);
  }
}

TEST(Test, NoConfiguredRequestsMeansThreeResults) {
  Fixture f;
  // Without configured requests the front page, the health check and the log watch remain, in that
  // order, and JSON carries the same details as the console.
  EXPECT_EQ(f.t.Run({"test", "--json"}), 0);
  EXPECT_EQ(f.t.out.str(),
            "{\n"
            "  \"name\": \"shop\",\n"
            "  \"pass\": true,\n"
            "  \"results\": [\n"
            "    {\n      \"name\": \"GET /\",\n      \"pass\": true,\n      \"detail\": \"200 in 12ms\"\n    },\n"
            "    {\n      \"name\": \"Health check\",\n      \"pass\": true,\n      \"detail\": \"php -r \\\"exit(@file_get_contents('http://127.0.0.1/') === false ? 1 : 0);\\\" said yes\"\n    },\n"
            "    {\n      \"name\": \"PHP errors\",\n      \"pass\": true,\n      \"detail\": \"no fatal errors while testing\"\n    }\n"
            "  ],\n"
            "  \"url\": \"http://localhost:8080\"\n"
            "}\n");
  EXPECT_EQ(f.t.err.str(), "");
}

// A status of 0 means none is expected: then 201, 302 and 404 pass while 500 and 503 fail. An
// expected status replaces that rule, so 500 passes when asked for. The status is judged before
// the text, so Welcome in a 503 does not help, and the text match is case-sensitive.
TEST(Test, RequestVerdicts) {
  struct Case {
    std::string name;
    std::string path;
    int64_t status;
    std::string contains;
    int answer;  // 0: refused
    std::string body;
    bool pass;
    std::string detail;
  } cases[] = {
      {"redirect is an answer", "/r", 0, "", 302, "", true, "302 in 12ms"},
      {"server error", "/boom", 0, "", 500, "", false, "answered 500, a server error"},
      {"client error passes", "/gone", 0, "", 404, "", true, "404 in 12ms"},
      {"expected 404", "/gone", 404, "", 404, "", true, "404 in 12ms"},
      {"expected 404, got 200", "/here", 404, "", 200, "", false, "answered 200, expected 404"},
      {"expected 500", "/boom", 500, "", 500, "", true, "500 in 12ms"},
      {"text found", "/w", 200, "Welcome", 200, "<p>Welcome home</p>", true, "200, has \"Welcome\""},
      {"case matters", "/w", 200, "Welcome", 200, "<p>welcome home</p>", false, "answered 200 without \"Welcome\""},
      {"text without status", "/w", 0, "Welcome", 201, "Welcome", true, "201, has \"Welcome\""},
      {"text on a server error", "/w", 0, "Welcome", 503, "Welcome", false, "answered 503, a server error"},
      {"quoted text", "/q", 0, "say \"hi\"", 200, "", false, "answered 200 without \"say \\\"hi\\\"\""},
      {"refused", "/down", 0, "", 0, "", false,
       "no answer: Failed to connect to 127.0.0.1 port 8080: Connection refused"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.answer != 0) f.web.Answer(c.path, c.answer, c.body);
    testing::TestApp& t = f.t;
    auto [opened, code] = openStack(t.app, engine::Context::Background());
    ASSERT_TRUE(opened) << t.err.str();
    // Called directly on the opened stack, so the verdict is judged apart from the health check
    // and the log watch.
    testResult r = request(*opened, f.web, c.path, c.status, c.contains);
    EXPECT_EQ(r.Name, "GET " + c.path) << c.name;
    EXPECT_EQ(r.Pass, c.pass) << c.name;
    EXPECT_EQ(r.Detail, c.detail) << c.name;
  }
}

// Spaces and non-ASCII bytes are percent-encoded, so ü becomes its UTF-8 bytes %C3%BC, while +, &
// and a valid %2F stay as written. The fragment is dropped, since HTTP does not send it to the
// server.
TEST(Test, AddressesOnTheWire) {
  struct Case {
    std::string path;
    std::string url;     // "" when the address is refused
    std::string detail;  // then
  } cases[] = {
      {"/search?q=a+b&x=%2F", "http://127.0.0.1:8080/search?q=a+b&x=%2F", ""},
      {"/a b/ü", "http://127.0.0.1:8080/a%20b/%C3%BC", ""},
      {"/page#part", "http://127.0.0.1:8080/page", ""},
      {"/a\nb", "",
       "the path \"/a\\nb\" holds a control character, which no web address can carry; change it under "
       "test.requests in vantle.json"},
      {"/100%", "",
       "the path \"/100%\" has \"%\" where a % must start two hexadecimal digits; write a percent sign as %25 "
       "under test.requests in vantle.json"},
      {"/%zz", "",
       "the path \"/%zz\" has \"%zz\" where a % must start two hexadecimal digits; write a percent sign as %25 "
       "under test.requests in vantle.json"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto [opened, code] = openStack(f.t.app, engine::Context::Background());
    ASSERT_TRUE(opened);
    testResult r = request(*opened, f.web, c.path, 0, "");
    // A refused path must not reach the client at all: the result fails with the reason and asked
    // stays empty.
    if (c.url.empty()) {
      EXPECT_TRUE(f.web.asked.empty()) << c.path;
      EXPECT_EQ(r.Detail, c.detail);
      EXPECT_FALSE(r.Pass);
    } else {
      ASSERT_EQ(f.web.asked.size(), 1u) << c.path;
      EXPECT_EQ(f.web.asked[0].URL, c.url);
    }
  }
}

// A JSON array of strings with at least one entry runs as a command of its own. The other forms go
// to sh -c as text, including an empty array and one that holds a number, with outer spaces
// trimmed.
TEST(Test, HealthCheckForms) {
  struct Case {
    std::string check;
    std::string line;  // what compose runs after "exec -T app"
  } cases[] = {
      {R"(["curl", "-fsS", "http://127.0.0.1/health.php"])", "curl -fsS http://127.0.0.1/health.php"},
      {R"([ "php", "-v" ])", "php -v"},
      {"[not json", "sh -c [not json"},
      {"[]", "sh -c []"},
      {R"(["php", 1])", "sh -c [\"php\", 1]"},
      {"  test -f /tmp/ready  ", "sh -c test -f /tmp/ready"},
  };
  for (const auto& c : cases) {
    nlohmann::json settings = {{"name", "shop"}, {"health_check", c.check}};
    Fixture f(settings.dump());
    // This pattern also covers the count and tail lines, so both get exact answers of their own; a
    // count of 0 leads to Tail(1).
    f.runner.On(kCompose + "exec -T app *", Answer(""));
    f.runner.On(kLogLines, Answer("0\n"));
    f.runner.On(Tail(1), Answer(""));
    EXPECT_EQ(f.t.Run({"test", "--json"}), 0) << c.check << f.t.err.str();
    EXPECT_TRUE(f.runner.Ran(kCompose + "exec -T app " + c.line)) << c.check;
    auto doc = nlohmann::json::parse(f.t.out.str());
    // The result quotes the setting as written, only trimmed, and not the command line made from
    // it.
    EXPECT_EQ(doc["results"][1]["detail"], std::string(text::TrimSpace(c.check)) + " said yes");
  }
}

// The output is read before the error output, and the last line that is not blank is quoted; with
// none, only the exit code is given. A compose that cannot start counts as -1 and fails this one
// check, so the run ends with 1 and not 2.
TEST(Test, HealthCheckFailures) {
  struct Case {
    std::string name;
    engine::Result answer;
    std::string detail;
  } cases[] = {
      {"last line of both outputs", Answer("starting\nnot ready\n\n", "", 1), kDefaultCheck + " exited 1: not ready"},
      {"error output comes last", Answer("out\n", "PHP Warning: refused\n", 7),
       kDefaultCheck + " exited 7: PHP Warning: refused"},
      {"nothing said", Answer("", "  \n", 1), kDefaultCheck + " exited 1"},
      {"compose did not start", RunFailure("cannot start /usr/bin/docker: No such file or directory"),
       kDefaultCheck + " exited -1"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.On(kHealth, c.answer);
    EXPECT_EQ(f.t.Run({"test", "--json"}), 1) << c.name;
    auto doc = nlohmann::json::parse(f.t.out.str());
    EXPECT_EQ(doc["pass"], false);
    EXPECT_EQ(doc["results"][1]["name"], "Health check");
    EXPECT_EQ(doc["results"][1]["detail"], c.detail) << c.name;
  }
}

TEST(Test, FatalErrorsWhileTesting) {
  const std::string fatal =
      "[Mon Dec 14 10:00:00.123 2026] [php:error] [pid 42] [client 172.18.0.4:51234] PHP Fatal error:  Uncaught "
      "Error: Call to undefined function nope() in /var/www/html/public/fatal.php:3 Stack trace: #0 {main} thrown in "
      "/var/www/html/public/fatal.php on line 3";
  // The label with its closing space is 17 bytes, so 93 more make exactly 110, a length that is
  // still kept whole.
  const std::string just_fits = "PHP Parse error: " + std::string(110 - 17, 'x');
  // The text before PHP is dropped, then 107 bytes and three dots make 110 again.
  const std::string cut = fatal.substr(fatal.find("PHP "), 107) + "...";
  struct Case {
    std::string name;
    engine::Result count;
    // The line the command must ask for, one past the count: 3 lines lead to Tail(4). Only the
    // leading number of the count matters, so "3" and "3 x" work alike. Where the count is
    // unreadable, the old error scripted here must not show up in the detail.
    std::string tail_line;
    engine::Result tail;
    bool pass;
    // In the case with three errors, four of the five lines name a fatal or parse error but three
    // are counted, and only the first is quoted.
    std::string detail;
  } cases[] = {
      {"none", Answer("3 /morvale/logs/apache/error.log\n"), Tail(4), Answer("notice\n\n"), true,
       "no fatal errors while testing"},
      {"one, cut", Answer("3 x\n"), Tail(4), Answer("notice\n" + fatal + "\n"), false,
       "1 fatal error while testing: " + cut},
      {"110 bytes kept whole", Answer("3\n"), Tail(4), Answer("[x] " + just_fits + "\n"), false,
       "1 fatal error while testing: " + just_fits},
      {"short line kept whole", Answer("3\n"), Tail(4), Answer("  [x] PHP Parse error: syntax error  \n"), false,
       "1 fatal error while testing: PHP Parse error: syntax error"},
      {"three, each by its own level", Answer("0\n"), Tail(1),
       Answer("PHP Fatal error: a\nPHP Parse error: b\nPHP Warning: c\nxx PHP Fatal error: d\n"
              "[14-Dec-2026 10:00:01 UTC] PHP Fatal error: e"),
       false, "3 fatal errors while testing: PHP Fatal error: a"},
      // A warning that quotes a fatal error is a warning.
      {"a warning quoting one", Answer("2\n"), Tail(3),
       Answer("[Mon Dec 14 10:00:00.123 2026] [php:warn] [pid 42] [client 172.18.0.4:51234] PHP Warning:  "
              "file_get_contents(): PHP Fatal error in /var/www/x.php\n"
              "[Mon Dec 14 10:00:00.124 2026] [php:notice] [pid 42] PHP Notice: see PHP Parse error\n"),
       true, "no fatal errors while testing"},
      // Without the count every old error would look new: the watch says it
      // could not run instead.
      {"count unreadable", Answer("", "no such file\n", 1), Tail(1), Answer("PHP Fatal error: old\n"), false,
       "the fatal-error watch could not run: the lines of /morvale/logs/apache/error.log could not be counted"},
      {"count not a number", Answer("wc: nope\n"), Tail(1), Answer("PHP Fatal error: old\n"), false,
       "the fatal-error watch could not run: the lines of /morvale/logs/apache/error.log could not be counted"},
      {"log unreadable", Answer("5\n"), Tail(6), Answer("", "tail: cannot open\n", 1), false,
       "could not read /morvale/logs/apache/error.log"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.On(kLogLines, c.count);
    f.runner.On(c.tail_line, c.tail);
    EXPECT_EQ(f.t.Run({"test", "--json"}), c.pass ? 0 : 1) << c.name << f.t.err.str();
    auto doc = nlohmann::json::parse(f.t.out.str());
    EXPECT_EQ(doc["results"].back()["name"], "PHP errors");
    EXPECT_EQ(doc["results"].back()["detail"], c.detail) << c.name;
  }
}

// The app's own bytes in a result (its health check's output, a line of
// its error log) reach the console without their control sequences, and
// the JSON document keeps them as they were, escaped by the JSON writer.
TEST(Test, TheAppsEscapeSequencesNeverReachTheConsole) {
  // The carriage return does not end a line: what follows it still belongs to the last line and
  // comes out as plain text right after "not ready".
  const std::string health = "\x1b]0;owned\x07\x1b[2Jnot ready\r\x1b[1A  [ OK ] fine\n";
  // The literal is split because c is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  const std::string fatal = "PHP Fatal error:  \x1b[2J\x1b" "cUncaught in /var/www/x.php";
  Fixture shown;
  shown.runner.On(kHealth, Answer(health, "", 1));
  shown.runner.On(Tail(13), Answer(fatal + "\n"));
  EXPECT_EQ(shown.t.Run({"test"}), 1);
  EXPECT_THAT(shown.t.out.str(), ::testing::HasSubstr("  [FAIL] Health check   " + kDefaultCheck +
                                                      " exited 1: not ready  [ OK ] fine\n"
                                                      "  [FAIL] PHP errors     1 fatal error while testing: PHP "
                                                      "Fatal error:  Uncaught in /var/www/x.php\n"));
  // The cast keeps bytes above 0x7f from turning negative where char is signed, so UTF-8 text
  // would not trip the check.
  for (char c : shown.t.out.str()) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);

  Fixture json;
  json.runner.On(kHealth, Answer(health, "", 1));
  json.runner.On(Tail(13), Answer(fatal + "\n"));
  EXPECT_EQ(json.t.Run({"test", "--json"}), 1);
  auto doc = nlohmann::json::parse(json.t.out.str());
  // Only the closing newline is cut; the control sequences must come back unchanged once the
  // document is parsed.
  EXPECT_EQ(doc["results"][1]["detail"], kDefaultCheck + " exited 1: " + health.substr(0, health.size() - 1));
  EXPECT_EQ(doc["results"][2]["detail"], "1 fatal error while testing: " + fatal);
  EXPECT_EQ(json.t.out.str().find('\x1b'), std::string::npos) << "escaped by the JSON writer";
}

TEST(Test, FailedRunClosingLine) {
  Fixture f(R"({"name": "shop", "test": {"requests": [{"path": "/missing", "status": 200}]}})");
  f.web.Answer("/missing", 404);
  EXPECT_EQ(f.t.Run({"test"}), 1);
  EXPECT_THAT(f.t.out.str(), ::testing::EndsWith(
                                 "  [FAIL] GET /missing   answered 404, expected 200\n"
                                 "  [ OK ] PHP errors     no fatal errors while testing\n"
                                 "\n"
                                 "  1 of 4 failed. vantle logs app (or --apache) shows what the app said.\n"
                                 "\n"));

  // With colour: names in bold, the closing words in bold red.
  Fixture c(R"({"name": "shop", "test": {"requests": [{"path": "/missing", "status": 200}]}})");
  c.t.env["VANTLE_STYLE"] = "fancy";
  c.web.Answer("/missing", 404);
  EXPECT_EQ(c.t.Run({"test"}), 1);
  // The padding to 14 columns sits inside the bold codes, so colour does not shift the details.
  EXPECT_THAT(c.t.out.str(), ::testing::HasSubstr(
                                 "  \x1b[31m\u2717\x1b[0m \x1b[1mGET /missing  \x1b[0m answered 404, expected 200\n"));
  EXPECT_THAT(c.t.out.str(), ::testing::HasSubstr(
                                 "  \x1b[1m\x1b[31m1 of 4 failed.\x1b[0m\x1b[0m vantle logs app"));
}

// The stack counts as running only when app and proxy both run: no containers, either one exited,
// or a missing proxy row are all refused.
TEST(Test, RefusedBeforeAnyOutput) {
  struct Case {
    std::string ps;
  } cases[] = {
      {""},
      {Container("app", "exited") + Container("proxy", "running")},
      {Container("app", "running", "healthy") + Container("proxy", "exited")},
      {Container("app", "running", "healthy")},
  };
  for (const auto& c : cases) {
    // With --json the refusal is the same: it goes to the error output, and no document is
    // started.
    for (const char* json : {"", "--json"}) {
      Fixture f;
      f.runner.On(kPS, Answer(c.ps));
      std::vector<std::string> args = {"test"};
      if (*json) args.push_back(json);
      EXPECT_EQ(f.t.Run(args), 2) << c.ps;
      EXPECT_EQ(f.t.out.str(), "");
      EXPECT_EQ(f.t.err.str(), "vantle: shop is not running, so there is nothing to test. Run vantle up first.\n");
      EXPECT_TRUE(f.web.asked.empty());
    }
  }

  Fixture broken;
  broken.runner.On(kPS, Answer("", "Cannot connect to the Docker daemon\n", 1));
  EXPECT_EQ(broken.t.Run({"test"}), 2);
  EXPECT_EQ(broken.t.err.str(), "vantle: compose ps failed: Cannot connect to the Docker daemon\n");
  EXPECT_EQ(broken.t.out.str(), "");
}

TEST(Test, StartingAppIsTested) {
  Fixture f;
  // Running is what counts, not healthy: a starting app is let through, and its failing check
  // gives exit code 1 instead of the 2 of a refusal.
  f.runner.On(kPS, Answer(Container("app", "running", "starting") + Container("proxy", "running")));
  f.runner.On(kHealth, Answer("", "", 1));
  EXPECT_EQ(f.t.Run({"test", "--json"}), 1);
  auto doc = nlohmann::json::parse(f.t.out.str());
  EXPECT_EQ(doc["results"].size(), 3u);
  EXPECT_EQ(doc["results"][1]["detail"], kDefaultCheck + " exited 1");
}

}  // namespace
}  // namespace vantle::cli
