#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "assets/assets.h"
#include "cli/app.h"
#include "cli/end_like_child.h"
#include "cli/host.h"
#include "engine/interrupts.h"
#include "engine/runner.h"
#include "error/error.h"
#include "version/version.h"

namespace vantle::cli {

namespace {

int runCommand(App& a, const std::vector<std::string>& args) {
  try {
    return a.Run(args);
  } catch (const assets::MissingAsset& missing) {
    a.errorf("{}; this build of Vantle is broken", missing.what());
    return kExitCannotRun;
  } catch (const std::exception& fault) {
    // A broken embedded catalog or a failed random source: faults Vantle
    // cannot work around, reported instead of a crash.
    a.errorf("{}", fault.what());
    return kExitCannotRun;
  }
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  prepareProcess();
  static io::FdWriter out(STDOUT_FILENO);
  static io::FdWriter err(STDERR_FILENO);
  static io::FdReader in(STDIN_FILENO);
  static engine::ExecRunner runner;
  static http::HostClient http;

  auto dir = workingFolder();
  if (!dir) {
    (void)err.Write("vantle: cannot read the working folder: " + dir.error().message() + "\n");
    return kExitCannotRun;
  }

  App a;
  a.Stdout = &out;
  a.Stderr = &err;
  a.Stdin = &in;
  a.Runner = &runner;
  a.Dir = *dir;
  a.Home = homeFolder();
  a.Getenv = io::HostGetenv;
  a.GOOS = version::HostOS();
  a.GOARCH = version::HostArch();
  // Monotonic, so that a clock set back or forward moves no deadline.
  a.Now = [] { return std::chrono::steady_clock::now(); };
  a.Sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  a.HTTP = &http;
  a.Catalog = catalog::ChooseLoader(io::HostGetenv(catalog::kCatalogVariable));
  int code = runCommand(a, args);
  // Only now, with the command's spinner line erased, may Vantle end the way
  // its interrupted child did.
  if (int signal = engine::EndingSignal(); signal != 0) return endLikeChild(signal);
  return code;
}

}  // namespace vantle::cli
