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
  app.Now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
}

}  // namespace vantle::testing
