#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/context.h"
#include "engine/info.h"
#include "engine/overlap.h"
#include "engine/runner.h"

namespace vantle::engine {

// Answers whether an engine API socket accepts a connection. Detection takes
// one so that tests need no real socket.
using SocketProbe = std::function<bool(std::string_view path)>;

// The socket probe detection uses unless told otherwise: "unix://" dropped;
// an empty path or another kind of address ("tcp://...") counts as answering;
// otherwise a connection to the Unix socket, given up after 2 seconds.
bool ProbeSocket(std::string_view path);

// Finds the engine to use. choice is VANTLE_ENGINE's value: "docker" or
// "podman" probes that command alone; "", "auto" or anything else (then kept
// in BadChoice) detects automatically. Never fails; runs the engine's own
// command through runner and writes nothing. Queries that need none of each
// other's answers overlap (runner and socket_probe are then called from
// several threads); OneAfterAnother asks them in turn instead, with the same
// result for the same answers.
Info DetectChoice(const Context& ctx, Runner& runner, std::string_view choice,
                  const SocketProbe& socket_probe = ProbeSocket, Queries how = Queries::Overlapped);

// Who answers Podman's compose subcommand and which version it reports,
// from that command's output and error text together.
struct ComposeVersion {
  std::string Provider;  // "docker-compose", "podman-compose" or ""
  std::string Version;   // without a leading "v"; "" when none was found
};
ComposeVersion ParseComposeVersion(std::string_view text);

// The major number of a version ("v28.3.2" gives 28); 0 when there is none.
int MajorVersion(std::string_view version);

// "amd64" for amd64/x86_64, "arm64" for arm64/aarch64 (any case); any other
// value unchanged.
std::string NormalizeArch(std::string_view arch);

// The first and the last line of text, after trimming white space around
// the text and around the line.
std::string FirstLine(std::string_view text);
std::string LastLine(std::string_view text);

}  // namespace vantle::engine
