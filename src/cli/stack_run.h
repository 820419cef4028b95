#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/services.h"
#include "config/config.h"
#include "engine/context.h"
#include "engine/info.h"
#include "engine/runner.h"
#include "stack/tmpl_data.h"

namespace vantle::cli {

// One stack command's view of the app: its settings and the engine found
// when the stack was opened. Every compose call runs against
// .vantle/compose.yaml under the project "vantle-<name>".
struct stackRun {
  App* a = nullptr;
  engine::Context ctx = engine::Context::Background();
  config::Config c;
  engine::Info info;
  std::string bin;               // "podman" or "docker"
  std::vector<std::string> pre;  // "compose"

  // The engine's own program, for commands that are not compose commands.
  std::string engineBin() const;

  // pre, the project's compose arguments, then args.
  std::vector<std::string> composeArgs(const std::vector<std::string>& args) const;

  // Runs compose captured in the app folder; both texts lose Podman's
  // provider banner.
  engine::Result compose(const std::vector<std::string>& args) const;

  // Runs compose with both outputs streamed to w, with the extra entries and
  // the engine's compose environment added.
  Result<int> composeTo(io::Writer& w, const std::vector<std::string>& env,
                        const std::vector<std::string>& args) const;

  // Renders .vantle when its compose file is missing.
  Status ensureRendered() const;

  // One snapshot of the project's containers, stopped ones included.
  Result<Services> ps() const;
};

// Loads and validates the settings and detects the engine; on any refusal
// prints one message and gives exit code 2 and no stack.
std::pair<std::optional<stackRun>, int> openStack(App& a, const engine::Context& ctx);

// openStack, then ensureRendered: the front of status, down, logs and test.
// A failed render prints "cannot write .vantle: <error>" and gives 2.
std::pair<std::optional<stackRun>, int> openRenderedStack(App& a, const engine::Context& ctx);

// Detects the engine with the choice in VANTLE_ENGINE.
engine::Info detect(App& a, const engine::Context& ctx);

// Whether a TCP port on 127.0.0.1 is free (or what App.PortFree says).
bool portFree(const App& a, int port);

// Whether the project already has running containers, so its ports are its own.
bool ownsPorts(App& a, const engine::Context& ctx, const std::string& engine_bin, const config::Config& c);

// The proxy and MySQL images: the pinned ones, unless VANTLE_PROXY_IMAGE or
// VANTLE_MYSQL_IMAGE name stand-ins.
stack::Images stackImages(const App& a);

// "http://localhost:<http_port>".
std::string appURL(const config::Config& c);

}  // namespace vantle::cli
