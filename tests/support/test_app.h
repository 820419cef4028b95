#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli/app.h"
#include "io/writer.h"

namespace vantle::testing {

// An App wired to in-memory streams and a fixed environment, for running
// commands in tests without touching the process's own.
struct TestApp {
  io::StringWriter out;
  io::StringWriter err;
  io::StringReader in{""};
  std::map<std::string, std::string, std::less<>> env;
  // The clock App.Now reads; App.Sleep moves it on instead of waiting.
  std::chrono::steady_clock::time_point clock{std::chrono::seconds(1'700'000'000)};
  std::chrono::nanoseconds slept{0};
  cli::App app;

  explicit TestApp(std::string dir = "/work/app");

  int Run(std::vector<std::string> args) { return app.Run(std::move(args)); }
};

}  // namespace vantle::testing
