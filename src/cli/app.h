#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "cli/flags.h"
#include "http/client.h"
#include "io/env.h"
#include "io/writer.h"
#include "term/printer.h"

namespace vantle::engine {
class Runner;
}

namespace vantle::cli {

// The floor under a download's speed: a transfer that moves fewer bytes a
// second than this for Time on end has stopped, and is given up.
struct SpeedFloor {
  int64_t BytesPerSecond = 1024;
  std::chrono::seconds Time{60};
};

// Everything a command may touch in the outside world, so that handlers
// never reach for process globals and tests can replace any of it.
struct App {
  io::Writer* Stdout = nullptr;  // human output and JSON
  io::Writer* Stderr = nullptr;  // problems and per-command usage
  io::Reader* Stdin = nullptr;   // input for commands that pass it on
  std::string Dir;               // the app folder; replaced by -C/--dir
  std::string Home;              // the user's home folder, or ""
  engine::Runner* Runner = nullptr;  // runs outside programs
  io::Getenv Getenv;                 // reads the environment
  std::string GOOS;                  // "linux", "darwin" or "windows"
  std::string GOARCH;                // "amd64" or "arm64"
  std::function<std::chrono::steady_clock::time_point()> Now;  // the clock of waits and timings
  std::function<void(std::chrono::nanoseconds)> Sleep;         // pauses between polls
  term::Clock SpinnerClock;  // the clock spinners and bars tell times by; unset: the real one
  bool Plain = false;                       // --plain or --no-color was given
  std::function<bool(int port)> PortFree;   // replaces the port probe when set
  catalog::Loader Catalog;                  // the image catalog; tests give their own
  http::Client* HTTP = nullptr;             // every HTTP request; none: a default HostClient
  FlagSet::Probe FlagProbe;                 // set on every option set; see SetProbe
  SpeedFloor Stall;                         // downloads' speed floor; tests shorten its time

  // Strips the global options and runs one command; returns the exit code.
  int Run(std::vector<std::string> args);

  // The usage text: what Vantle is, the commands, the exit codes.
  void printUsage(io::Writer& w) const;

  // A fresh option set for a command, printing to Stderr.
  std::unique_ptr<FlagSet> newFlags(std::string name, std::string usage_line) const;

  // "vantle: <message>\n" on Stderr.
  template <class... Args>
  void errorf(fmt::format_string<Args...> format, Args&&... args) const {
    writeError(fmt::format(format, std::forward<Args>(args)...));
  }
  // errorf, then 2: for mistakes in what the user typed.
  template <class... Args>
  int usageError(fmt::format_string<Args...> format, Args&&... args) const {
    errorf(format, std::forward<Args>(args)...);
    return 2;
  }

  // A Printer on Stdout with the style Detect decides.
  std::unique_ptr<term::Printer> printer() const;

  // Writes value to Stdout as indented JSON (HTML characters escaped);
  // 0, or 2 after "cannot write JSON: <error>".
  int writeJSON(const nlohmann::ordered_json& value) const;

  void writeError(std::string_view message) const;
};

// Exit codes of every command.
inline constexpr int kExitPass = 0;
inline constexpr int kExitFindings = 1;
inline constexpr int kExitCannotRun = 2;

// The folder to use for a folder typed on the command line: absolute ones as
// they are, relative ones below current; both cleaned lexically.
std::string resolveDir(std::string_view current, std::string_view folder);

// Parses a command's options, with positional arguments allowed between
// them. Returns the positionals, an exit code and whether to go on.
struct ParseOutcome {
  std::vector<std::string> positionals;
  int code = 0;
  bool ok = false;
};
ParseOutcome parse(FlagSet& flags, const std::vector<std::string>& args);

// The process entry: builds the App from the host and runs it.
int Main(const std::vector<std::string>& args);

}  // namespace vantle::cli
