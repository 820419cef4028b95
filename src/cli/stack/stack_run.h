#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "cli/stack/services.h"
#include "config/config.h"
#include "engine/context.h"
#include "engine/early_answers.h"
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
  // Queries started while the engine was detected; see Foresight.
  std::shared_ptr<engine::EarlyAnswers> early;

  // The engine's own program, for commands that are not compose commands.
  std::string engineBin() const;

  // Runs name with args captured in the app folder, or takes the answer of
  // the same query started early.
  engine::Result output(std::string_view name, const std::vector<std::string>& args) const;
  // Starts such a query now, for output to take later.
  void startEarly(std::string name, std::vector<std::string> args) const;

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
  // Whether ensureRendered has nothing to do.
  bool rendered() const;

  // One snapshot of the project's containers, stopped ones included.
  Result<Services> ps() const;
  // Starts ps's query early, when the stack is already rendered; a
  // Foresight for the commands that begin with a snapshot.
  void startPS() const;
};

// Read-only queries a command is sure to make once its stack is open. They
// are started (through guess.startEarly) while the engine is detected, on
// the engine detection will most likely choose, so that their waits overlap
// detection's; when another engine is chosen they are dropped unread.
using Foresight = std::function<void(const stackRun& guess)>;

// Loads and validates the settings and detects the engine; on any refusal
// prints one message and gives exit code 2 and no stack.
std::pair<std::optional<stackRun>, int> openStack(App& a, const engine::Context& ctx,
                                                  const Foresight& foresee = {});

// openStack, then ensureRendered: the front of status, down, logs and test.
// A failed render prints "cannot write .vantle: <error>" and gives 2.
std::pair<std::optional<stackRun>, int> openRenderedStack(App& a, const engine::Context& ctx,
                                                          const Foresight& foresee = {});

// The path of the database's passwords, from the app folder.
inline constexpr std::string_view kSecretsFile = ".vantle/mysql.env";

// Whether the project's database volume is kept while kSecretsFile is gone:
// passwords made now would not be the ones that database was made with.
// Asks the engine only when MySQL is on and the file is missing.
bool secretsLost(const stackRun& s);

// Says so on the standard error stream, naming the file and the way out,
// when secretsLost; the render that follows makes new passwords anyway.
void warnIfSecretsLost(const stackRun& s);

// An open, rendered stack with one snapshot of its containers.
struct snapshotStack {
  stackRun stack;
  Services services;
};

// The front of status and test: openRenderedStack with the snapshot's query
// foreseen, then the snapshot. On a refusal or a failed snapshot prints one
// message and gives exit code 2 and nothing else.
std::pair<std::optional<snapshotStack>, int> openSnapshot(App& a);

// Detects the engine with the choice in VANTLE_ENGINE.
engine::Info detect(App& a, const engine::Context& ctx);

// The program detection will most likely choose, from VANTLE_ENGINE and
// PATH alone: what early queries are started on. "" when nothing is found.
std::string likelyEngine(App& a);

// Runs name with args captured in the app folder, or takes the answer of
// the same query started early (early may be null).
engine::Result askEngine(App& a, const engine::Context& ctx, engine::EarlyAnswers* early, std::string_view name,
                         const std::vector<std::string>& args);

// Whether a TCP port on 127.0.0.1 is free (or what App.PortFree says).
bool portFree(const App& a, int port);

// Whether the project already has running containers, so its ports are its own.
bool ownsPorts(App& a, const engine::Context& ctx, const std::string& engine_bin, const config::Config& c,
               engine::EarlyAnswers* early = nullptr);
bool ownsPorts(const stackRun& s);
// The arguments of ownsPorts's query.
std::vector<std::string> ownsPortsArgs(const config::Config& c);
// Starts that query early, as a Foresight.
void startOwnsPorts(const stackRun& guess);

// The proxy and MySQL images: the pinned ones, unless VANTLE_PROXY_IMAGE or
// VANTLE_MYSQL_IMAGE name stand-ins.
stack::Images stackImages(const App& a);

// "http://localhost:<http_port>".
std::string appURL(const config::Config& c);

}  // namespace vantle::cli
