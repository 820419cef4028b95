/*
 * Wires an App to the fixture's own streams, variable map and clock, so that a test sets what a
 * command sees. The callbacks and stream pointers refer to this very object, so a copy's App would
 * still use the first one's members.
 */
#include "support/test_app.h"

namespace vantle::testing {

TestApp::TestApp(std::string dir) {
  app.Stdout = &out;
  app.Stderr = &err;
  app.Stdin = &in;
  app.Dir = std::move(dir);
  app.Home = "/home/dev";
  app.Getenv = [this](std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  app.GOOS = "linux";
  app.GOARCH = "amd64";
  app.Catalog = catalog::MustLoad;
  app.Now = [this] { return clock; };
  app.Sleep = [this](std::chrono::nanoseconds d) {
    clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    slept += d;
  };
}

}  // namespace vantle::testing
