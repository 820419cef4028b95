// The token road of image get against a real HTTPS server and the real engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/image/image_world.h"
#include "cli/image/tls_server.h"
#include "engine/runner.h"
#include "http/client.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;
using testing::TlsServer;

const std::string kToken = "glpat-vantle-test-0123456789";
const std::string kTarget =
    "/api/v4/projects/platform%2Fimages/repository/files/morvale%2Ftest-image.tar/raw?ref=main&lfs=true";

// Everything the runs of a test printed, to prove the token is in none of it.
std::string printed;

struct Fixture {
  TempDir dir;
  engine::ExecRunner runner;
  testing::TestApp t;
  http::CurlClient client;
  Fixture(const testing::ImageWorld& world, const std::string& host) : t(dir.str()), client(t.app.Getenv) {
    // The test's certificate alone is trusted, as a company's bundle would be.
    t.env["SSL_CERT_FILE"] = TlsServer::TrustFile();
    t.app.Runner = &runner;
    t.app.HTTP = &client;
    t.app.Catalog = [&world, host] { return world.Catalog(host); };
    t.env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
    t.env["VANTLE_GITLAB_TOKEN"] = kToken;
  }
  ~Fixture() { printed += t.out.str() + t.err.str(); }
  fs::path cache() const { return dir.path() / "cache/vantle/images"; }
  std::vector<std::string> cached() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(cache(), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    return names;
  }
};

// The image server: the tar for the right token at the right address.
TlsServer::Handler serveTar(const testing::ImageWorld& world) {
  return [&world](const httplib::Request& req, httplib::Response& res) {
    if (req.target != kTarget) {
      res.status = 404;
      return;
    }
    if (req.get_header_value("PRIVATE-TOKEN") != kToken) {
      res.status = 401;
      return;
    }
    res.set_content(testing::ReadFile(world.tar), "application/octet-stream");
  };
}

TEST(ImageToken, GetsLoadsAndProves) {
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  world.Remove();
  TlsServer server(serveTar(world));
  const std::string short_id = catalog::ShortID(world.id);

  Fixture first(world, server.host());
  EXPECT_EQ(first.t.Run({"image", "get", world.tag}), 0) << first.t.out.str();
  EXPECT_EQ(testing::WithoutTimes(first.t.out.str()),
            "\n  Vantle image get  " + world.tag + "\n\n"
            "  [ .. ] Fetch  from " + server.host() + " (" + term::Size(world.size) + ")\n"
            "  [ OK ] Fetch  " + term::Size(world.size) + " from " + server.host() + " (platform/images)\n"
            "  [ OK ] sha256 " + world.sha256.substr(0, 12) + " matches Morvale's tar\n"
            "  [ .. ] Load   docker load: " + term::Size(world.size) + " into the engine\n"
            "  [ OK ] Load   loaded into docker\n"
            "  [ OK ] Id     " + short_id + " matches Morvale\n\n"
            "  " + world.tag + " is Morvale's own, byte for byte. Next: vantle up\n\n");
  EXPECT_TRUE(first.cached().empty());  // without --keep nothing stays
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].target, kTarget);

  Fixture second(world, server.host());
  EXPECT_EQ(second.t.Run({"image", "get", world.tag}), 0);
  EXPECT_THAT(second.t.out.str(), HasSubstr("Nothing to do.\n"));
  EXPECT_EQ(server.seen().size(), 1u);

  Fixture forced(world, server.host());
  EXPECT_EQ(forced.t.Run({"image", "get", world.tag, "--force", "--keep"}), 0) << forced.t.out.str();
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_THAT(forced.t.out.str(),
              HasSubstr("  The tar is kept at " + (forced.cache() / "test-image.tar").string() + "\n\n"));
  EXPECT_THAT(forced.cached(), ::testing::ElementsAre("test-image.tar"));
  EXPECT_EQ(testing::ReadFile(forced.cache() / "test-image.tar"), testing::ReadFile(world.tar));
  EXPECT_THAT(printed, Not(HasSubstr(kToken)));
}

TEST(ImageToken, RefusalsAndBadBodies) {
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  world.Remove();
  // The pointer file git-lfs itself writes for the tar, as a server that
  // stores the file in LFS hands it out without lfs=true.
  engine::ExecRunner git;
  const std::string pointer =
      git.Output(engine::Context::Background(), "", "git", {"lfs", "pointer", "--file=" + world.tar.string()}).Stdout;
  ASSERT_THAT(pointer, HasSubstr("oid sha256:" + world.sha256 + "\n"));
  const int half = static_cast<int>(world.size / 2);
  struct Case {
    std::string name;
    TlsServer::Handler handler;
    std::string lines;  // what follows the title, up to the advice
    std::string advice = "         Three ways in, all with your own HOST access:\n";
  };
  auto status = [](int code) {
    return [code](const httplib::Request&, httplib::Response& res) { res.status = code; };
  };
  std::vector<Case> cases = {
      {"401", status(401), "  [FAIL] Fetch  HOST did not accept the token in VANTLE_GITLAB_TOKEN (it needs "
                           "read_repository on platform/images).\n"},
      {"403", status(403), "  [FAIL] Fetch  HOST did not accept the token in VANTLE_GITLAB_TOKEN (it needs "
                           "read_repository on platform/images).\n"},
      {"404", status(404), "  [FAIL] Fetch  HOST says morvale/test-image.tar is not there, or the token cannot see "
                           "platform/images.\n"},
      // The server's own fault: getting in another way would not help.
      {"500", status(500), "  [FAIL] Fetch  HOST answered 500 Internal Server Error.\n",
       "         The fault is on HOST's side, not in your access: try again later.\n\n"},
      {"pointer",
       [&](const httplib::Request&, httplib::Response& res) { res.set_content(pointer, "text/plain"); },
       "  [ .. ] Fetch  from HOST (" + term::Size(world.size) + ")\n"
       "  [ OK ] Fetch  " + std::to_string(pointer.size()) + " B from HOST (platform/images)\n"
       "  [FAIL] sha256 " + digest::HexSha256(pointer).substr(0, 12) + " is not Morvale's tar (" +
           world.sha256.substr(0, 12) + "). It was deleted; try again.\n"
       "         It was tiny, so it is probably a git LFS pointer, not the image: HOST may not serve LFS through "
       "the API here. Try --git.\n"},
  };
  for (const auto& c : cases) {
    TlsServer server(c.handler);
    Fixture f(world, server.host());
    EXPECT_EQ(f.t.Run({"image", "get", world.tag}), 2) << c.name;
    std::string lines = c.lines + c.advice;
    for (size_t at; (at = lines.find("HOST")) != std::string::npos;) lines.replace(at, 4, server.host());
    EXPECT_THAT(f.t.out.str(), HasSubstr("\n\n" + lines)) << c.name;
    EXPECT_TRUE(f.cached().empty()) << c.name;
    ASSERT_EQ(server.seen().size(), 1u) << c.name;
    EXPECT_EQ(server.seen()[0].token, kToken) << c.name;
  }

  // A body cut off half-way: no .partial file survives.
  TlsServer cut([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(static_cast<size_t>(world.size), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= static_cast<size_t>(half)) return false;
                               std::string bytes = testing::ReadFile(world.tar).substr(0, static_cast<size_t>(half));
                               sink.write(bytes.data(), bytes.size());
                               return true;
                             });
  });
  Fixture broken(world, cut.host());
  EXPECT_EQ(broken.t.Run({"image", "get", world.tag}), 2);
  EXPECT_THAT(broken.t.out.str(), HasSubstr("  [FAIL] Fetch  the download broke off after " + term::Size(half) + ": "));
  EXPECT_THAT(broken.t.out.str(), HasSubstr("\n         The fault is on " + cut.host() + "'s side, not in your access: "
                                            "try again later.\n\n"));
  EXPECT_TRUE(broken.cached().empty());
  EXPECT_THAT(printed, Not(HasSubstr(kToken)));
}

TEST(ImageToken, ARedirectElsewhereDoesNotCarryTheToken) {
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  world.Remove();
  TlsServer storage([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(testing::ReadFile(world.tar), "application/octet-stream");
  });
  // Another host name for the same machine: localhost, on storage's port.
  const std::string elsewhere = "https://localhost:" + std::to_string(storage.port()) + "/objects/tar?sig=x";
  TlsServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("PRIVATE-TOKEN") != kToken) {
      res.status = 401;
      return;
    }
    res.set_redirect(elsewhere, 302);
  });
  Fixture f(world, server.host());
  EXPECT_EQ(f.t.Run({"image", "get", world.tag}), 0) << f.t.out.str();
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].token, kToken);
  ASSERT_EQ(storage.seen().size(), 1u);
  EXPECT_EQ(storage.seen()[0].target, "/objects/tar?sig=x");
  EXPECT_FALSE(storage.seen()[0].had_token);
  EXPECT_THAT(printed, Not(HasSubstr(kToken)));
}

}  // namespace
}  // namespace vantle::cli
