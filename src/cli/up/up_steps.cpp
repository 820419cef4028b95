/*
 * Carries out the steps that build the app image and start MySQL, the app and the proxy. Each step
 * opens a spinner, writes a heading to the shared log, streams compose into that log, then waits
 * or probes until the service answers, and hands back an exit code. The checks between those
 * stages run in a set order, so that an ending signal, an unwritable log or a silent engine is
 * recognised before the service itself is blamed. Failures end the spinner with a reason and print
 * a fix or the last log lines.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/output_lines.h"
#include "cli/up/up_run.h"
#include "engine/command_lines.h"
#include "engine/interrupts.h"
#include "stack/context.h"
#include "stack/names.h"
#include "term/spinner.h"
#include "text/escapes.h"

namespace vantle::cli {
namespace {

// A streamed compose run into the log, through a tap when a callback wants
// its lines; true when it ran and exited with 0.
bool composeLogged(upRun& u, const std::vector<std::string>& env, const std::vector<std::string>& args,
                   std::function<void(std::string_view)> onLine = nullptr) {
  // The lambda keeps the tap alive just for the run: it is gone before the result is looked at. A
  // run that could not start (no value) and one that exited with another code than 0 both come out
  // as false.
  Result<int> ran = [&] {
    if (!onLine) return u.opened->composeTo(*u.log, env, args);
    lineTap tap(*u.log, std::move(onLine));
    return u.opened->composeTo(tap, env, args);
  }();
  return ran && *ran == 0;
}

// Whether Vantle is ending on a signal that also ended compose: the step
// then says nothing more (its spinner line is erased) and up returns.
bool interrupted() { return engine::EndingSignal() != 0; }

// Ends a step that could not start its service: the log's last lines say why.
int didNotStart(upRun& u, term::Spinner& spinner, std::string_view label) {
  if (interrupted()) return kExitCannotRun;
  spinner.End(term::KindFail, stepLabel(*u.printer, label) + "did not start.");
  u.printer->Fix(tail(u.logPath, 10));
  return kExitCannotRun;
}

// Ends a health wait whose snapshots kept failing: the engine went away,
// which no wait for the app will mend.
int engineStopped(upRun& u, term::Spinner& spinner, std::string_view label) {
  // Callers must have found engineSilent set, since it is read here without a test. waitFor clears
  // it on entry and sets it once snapshots have failed for kEngineSilence or past the deadline.
  std::string why = u.engineSilent->message();
  // The reason ends a one-line spinner message, so line feeds in it become blanks.
  std::replace(why.begin(), why.end(), '\n', ' ');
  spinner.End(term::KindFail, stepLabel(*u.printer, label) + "the engine stopped answering: " + why);
  u.printer->Fix({"Fix: start the container engine again (vantle check says whether it answers), then run vantle up "
                  "again."});
  return kExitCannotRun;
}

}  // namespace

// Stages the app folder, then has compose build from it. A build that fails gives kExitFindings,
// because the app is at fault; a signal, a broken log or failed staging gives kExitCannotRun.
int upRun::build() {
  const std::string label = stepLabel(*printer, "Build");
  const std::string& script = settings().BuildScript;
  auto spinner = printer->Spin(label + (script.empty() ? "the app image"
                                                 : "the app image, running " + script + " as root the way Morvale does"));
  logLine("== vantle: compose build app");
  // Asked right after the heading, so a log that cannot be written stops the step before any
  // staging or building is done.
  if (logBroken()) return logUnwritable(*spinner, "Build");
  // Staged right before the build, so that it holds the app as it is now.
  if (auto staged = stack::StageContext(application().Dir, settings()); !staged) {
    // The message names the app's own files, whatever their names hold.
    spinner->End(term::KindFail,
                 label + "could not stage the build context: " + text::StripEscapes(staged.error().message()));
    printer->Fix({writeFix(staged.error(), application().Dir)});
    return kExitCannotRun;
  }
  bool built = composeLogged(*this, {std::string(engine::kBuildProgressPlain)}, {"build", "app"},
                             [&](std::string_view line) {
                               // Lines in which buildProgress finds nothing leave the spinner's
                               // text as it was.
                               if (auto [progress, ok] = buildProgress(line); ok) spinner->Update(label + progress);
                             });
  // A signal makes the build fail as well, so it is ruled out before the app is blamed. A build
  // that succeeded despite the signal is still reported as built.
  if (!built && interrupted()) return kExitCannotRun;
  // Comes before the verdict on the build: the failure text below quotes the end of the log, which
  // would lack the reason if writing had stopped.
  if (logBroken()) return logUnwritable(*spinner, "Build");
  if (!built) {
    spinner->End(term::KindFail, label + "the build failed, as it would on Morvale.");
    printer->Fix(tail(logPath, 12));
    return kExitFindings;
  }
  spinner->End(term::KindOK, label + "app image built" + (script.empty() ? "" : "; " + script + " ran as root with /bin/sh"));
  return kExitPass;
}

// Starts the database, waits until it is ready and then has appLogin check in before reporting
// success. Since the database is not the app's own code, failures here end in kExitCannotRun
// unless appLogin returns another code.
int upRun::mysql() {
  const std::string label = stepLabel(*printer, "MySQL");
  auto spinner = printer->Spin(label + "starting MySQL 5.6.51");
  logLine("== vantle: compose up mysql");
  if (logBroken()) return logUnwritable(*spinner, "MySQL");
  bool started = composeLogged(*this, {}, {"up", "-d", "--no-build", "mysql"}, [&](std::string_view line) {
    // These words show that the image is being fetched, which can take a while; the new text stays
    // until the wait below replaces it.
    if (line.find("Pulling") != std::string_view::npos || line.find("Downloading") != std::string_view::npos) {
      spinner->Update(label + "fetching MySQL 5.6.51 (once)");
    }
  });
  if (logBroken()) return logUnwritable(*spinner, "MySQL");
  if (!started) return didNotStart(*this, *spinner, "MySQL");

  spinner->Update(label + "waiting for MySQL 5.6.51 to answer");
  auto [last, ready] = waitFor("mysql", std::chrono::seconds(180));
  // waitFor returns false alike for a signal, a silent engine, a failed container and a timeout.
  // The first two are ruled out here, in this order, before the container's last state is given as
  // the reason.
  if (interrupted()) return kExitCannotRun;
  if (engineSilent) return engineStopped(*this, *spinner, "MySQL");
  // The wait can write to the log too (nudgeHealth does under Podman), so the log may have broken
  // since the last check.
  if (logBroken()) return logUnwritable(*spinner, "MySQL");
  if (ready) {
    // Anything but a pass is returned as it is, without ending the spinner here.
    if (int login = appLogin(*spinner); login != kExitPass) return login;
    spinner->End(term::KindOK, label + fmt::format("5.6.51 is ready on 127.0.0.1:{}, database {}", settings().Database.Port,
                                                   settings().Database.Name));
    return kExitPass;
  }
  // For a container without a health state that exited with code 1, the brackets hold "exited with
  // 1"; with no container at all, "no container".
  spinner->End(term::KindFail, label + "did not get ready (" + describe(last) + ").");
  printer->Fix(serviceLogs("mysql", 10));
  return kExitCannotRun;
}

// Starts the app container and waits for its health check for as long as the run's own wait
// allows, not a fixed time as for MySQL. An app that starts but does not get healthy is a finding;
// trouble with compose, the engine or the log is kExitCannotRun.
int upRun::app() {
  const std::string label = stepLabel(*printer, "App");
  const bool deploys = !settings().Deployments.empty();
  auto spinner = printer->Spin(label + (deploys ? "starting: deployments, then Apache, then the health check"
                                          : "starting: Apache, then the health check"));
  logLine("== vantle: compose up app");
  if (logBroken()) return logUnwritable(*spinner, "App");
  // With --no-deps compose leaves the services the app depends on alone, and with --no-build it
  // does not build the image here.
  const bool started = composeLogged(*this, {}, {"up", "-d", "--no-build", "--no-deps", "app"});
  if (logBroken()) return logUnwritable(*spinner, "App");
  if (!started) return didNotStart(*this, *spinner, "App");

  const std::string check = stack::HealthCheck(settings());
  spinner->Update(label + "waiting for the health check (" + check + ")");
  auto [last, ready] = waitFor("app", wait);
  if (interrupted()) return kExitCannotRun;
  if (engineSilent) return engineStopped(*this, *spinner, "App");
  if (logBroken()) return logUnwritable(*spinner, "App");
  if (ready) {
    spinner->End(term::KindOK, label + (deploys ? "deployments ran, and " : "") + "healthy: " + check + " said yes");
    return kExitPass;
  }
  std::string reason;
  // The order matters: an exited container is explained first, whatever its last health state was.
  // Health still at "starting" points to a wait that ran out, because "unhealthy" ends waitFor at
  // once and lands in the last branch.
  if (last.State == "exited" && deploys) {
    reason = "the app stopped before Apache started, which is what a failed deployment looks like";
  } else if (last.State == "exited") {
    reason = "the app stopped";
  } else if (last.Health == "starting") {
    reason = "the health check has not passed after " + text::FormatDuration(wait);
  } else {
    reason = "the health check did not pass";
  }
  spinner->End(term::KindFail, label + reason + ".");
  std::vector<std::string> fix = serviceLogs("app", 12);
  // Added after the log lines, and only when the check printed something.
  if (std::string said = lastHealthOutput(); !said.empty()) fix.push_back("Health check said: " + said);
  printer->Fix(fix);
  return kExitFindings;
}

// Starts the proxy and judges it by a real request through the published port instead of by
// container state, so there is no waitFor here.
int upRun::proxy() {
  const std::string label = stepLabel(*printer, "Proxy");
  auto spinner = printer->Spin(label + "starting HAProxy");
  logLine("== vantle: compose up proxy");
  if (logBroken()) return logUnwritable(*spinner, "Proxy");
  const bool started = composeLogged(*this, {}, {"up", "-d", "--no-build", "--no-deps", "proxy"});
  if (logBroken()) return logUnwritable(*spinner, "Proxy");
  if (!started) return didNotStart(*this, *spinner, "Proxy");
  // probe does not look for a signal in its loop, so one that arrived while compose was succeeding
  // is caught before up to 30 seconds of retries.
  if (interrupted()) return kExitCannotRun;
  // probe retries failed requests and 503 answers until the limit, so a 503 comes back only once
  // time is up.
  Result<int> answered = probe(std::chrono::seconds(30));
  if (!answered) {
    spinner->End(term::KindFail, label + fmt::format("does not answer on port {}: {}", settings().HTTPPort,
                                                     text::StripEscapes(answered.error().message())));
    printer->Fix(serviceLogs("proxy", 8));
    return kExitCannotRun;
  }
  // The proxy has done its part by answering, so an error from behind it is a warning and the step
  // passes. A 503 that outlasts the limit warns; a 302 or a 404 counts as an answer and ends in
  // OK.
  if (*answered >= 500) {
    spinner->End(term::KindWarn,
                 label + fmt::format("answers, but the app's front page said {}. vantle logs app shows why.", *answered));
    return kExitPass;
  }
  spinner->End(term::KindOK, label + "HAProxy answers, adding X-Forwarded-For and X-Forwarded-Proto as Morvale's does");
  return kExitPass;
}

}  // namespace vantle::cli
