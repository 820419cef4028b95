#include <string>
#include <vector>

#include "engine/overlap.h"
#include "engine/probe.h"

namespace vantle::engine {
namespace {

// Seven fields joined by bars: the data line Podman's info prints.
constexpr const char* kPodmanInfoFormat =
    "{{.Host.OS}}|{{.Host.Arch}}|{{.Host.Kernel}}|{{.Version.Version}}|{{.Host.Security.Rootless}}|"
    "{{.Host.ServiceIsRemote}}|{{.Host.RemoteSocket.Path}}";

std::vector<std::string> splitBars(std::string_view line) {
  std::vector<std::string> parts;
  for (;;) {
    size_t bar = line.find('|');
    parts.emplace_back(line.substr(0, bar));
    if (bar == std::string_view::npos) return parts;
    line.remove_prefix(bar + 1);
  }
}

}  // namespace

void probePodman(const Context& ctx, Runner& runner, const SocketProbe& socket_probe, Queries how, Info& info) {
  info.Kind = std::string(kKindPodman);
  // Compose's version does not depend on the engine's answer, so it is
  // asked at once; it is read only when the engine runs. The socket test
  // needs the path from the info answer and overlaps the compose query.
  auto info_query = StartQuery(how, [&ctx, &runner] {
    return runner.Output(ctx, "", "podman", {"info", "--format", kPodmanInfoFormat});
  });
  auto compose_query =
      StartQuery(how, [&ctx, &runner] { return runner.Output(ctx, "", "podman", {"compose", "version"}); });

  auto answer = info_query.get();
  if (!answer.OK()) {
    info.Error = FirstLine(answer.Stderr);
    info.ServiceDown = answer.Stderr.find("ssh: rejected: connect failed") != std::string::npos;
    return;
  }
  // Podman may print warnings before the data line.
  auto parts = splitBars(LastLine(answer.Stdout));
  if (parts.size() < 4) {
    info.Error = "podman info said: " + FirstLine(answer.Stdout);
    return;
  }
  info.Running = true;
  info.OSType = parts[0];
  info.Arch = NormalizeArch(parts[1]);
  info.Kernel = parts[2];
  info.Version = parts[3];
  if (parts.size() >= 7) {
    info.Rootless = parts[4] == "true";
    info.Machine = parts[5] == "true";
    // Inside a machine the socket lives on the host side of a tunnel that
    // this test cannot judge.
    if (!info.Machine) info.SocketMissing = !socket_probe(parts[6]);
  }
  auto compose = compose_query.get();
  auto parsed = ParseComposeVersion(compose.Stdout + "\n" + compose.Stderr);
  info.ComposeProvider = parsed.Provider;
  info.Compose = parsed.Version;
}

}  // namespace vantle::engine
