#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/stack/services.h"
#include "cli/stack/stack_run.h"
#include "io/writer.h"
#include "stack/tmpl_data.h"
#include "term/printer.h"
#include "term/spinner.h"
#include "text/duration.h"

namespace vantle::cli {

// What the image step chose: the base the app image is built on, the PHP
// line when that base is the fallback, and the platform when it runs
// emulated.
struct imageChoice {
  std::string BaseImage;
  std::string FallbackLabel;
  std::string Platform;
};

// One `vantle up`: the open stack, the console, and the log that receives
// every build and compose output of the run.
struct upRun {
  stackRun* opened = nullptr;      // the open stack
  term::Printer* printer = nullptr;
  io::FailureWatch* log = nullptr;  // remembers a write that failed
  std::string logPath;
  text::Duration wait{};
  std::map<std::string, std::string> ids;  // container ids by service, asked once
  // Set by waitFor when the engine stopped answering its snapshots.
  std::optional<Error> engineSilent;

  App& application() const { return *opened->a; }
  const config::Config& settings() const { return opened->c; }

  // "<line>\n" into the log; a failed write is remembered (logBroken).
  void logLine(const std::string& line) const;
  // Whether a write to the log failed (a full disk, say). A step that finds
  // so ends with logUnwritable: the log's file, the system's reason and a
  // fix line, and 2, rather than blaming the step's program.
  bool logBroken() const;
  int logUnwritable(term::Spinner& spinner, std::string_view label);

  // The base image: Morvale's from the engine, or the fallback built here.
  // Prints the Image line; 0 to go on.
  int image(bool fallback, imageChoice& choice);
  // "keep-id:uid=..,gid=.." for rootless Podman in mount mode, else "".
  std::string usernsMode(const std::string& base_image);

  // The four steps, in the order up runs them; each prints its outcome and
  // gives an exit code.
  int build();
  int mysql();
  int app();
  int proxy();
  // After MySQL is ready: whether the app's user gets in with the password
  // of .vantle/app.env. Ends the spinner as failure when not; 0 to go on.
  int appLogin(term::Spinner& spinner);
  // The closing summary of a run whose steps all passed.
  void done(const imageChoice& choice);

  // Polls the service until it is ready, broken or the limit passes, or
  // until the snapshots have failed for kEngineSilence (engineSilent says so).
  std::pair<service, bool> waitFor(const std::string& name, text::Duration limit);
  // Runs a starting service's health check by hand under Podman.
  void nudgeHealth(const std::string& name);
  // The last n lines of a service's own log.
  std::vector<std::string> serviceLogs(const std::string& name, int n) const;
  // The app's last health-check output, or "".
  std::string lastHealthOutput() const;
  // GETs the front page through the proxy until it answers (503 retried).
  Result<int> probe(text::Duration limit) const;
  // The short revision of the app folder, "-modified" when it has changes.
  std::string commit() const;
};

// The pause between two polls, for the health waits and the proxy probe.
inline constexpr std::chrono::seconds kPollPause{1};
// How long the snapshots of a health wait may fail in a row before the
// engine counts as gone.
inline constexpr std::chrono::seconds kEngineSilence{5};

// A short state text for messages: "no container", "running, starting",
// "exited with 1".
std::string describe(const service& s);

// The fix line under a write Vantle could not make in the app folder dir: a
// full disk wants space, a read-only one a copy, a name too long a shorter
// path, anything else permissions.
std::string writeFix(const Error& failure, const std::string& dir);

// The preflight: every configuration file exists as a regular file inside
// the app folder, no other path of the settings leads out of it through a
// link, and the ports are free unless the project already runs. Prints what
// is wrong; 0 to go on.
int upPreflight(App& a, const stackRun& s, term::Printer& p);

}  // namespace vantle::cli
