#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/overlap.h"
#include "engine/probe.h"
#include "text/fields.h"

namespace vantle::engine {
namespace {

// The part of "docker info" that detection reads.
struct DockerInfo {
  std::string ServerVersion;
  std::string OSType;
  std::string KernelVersion;
  std::string Architecture;
  std::string OperatingSystem;
  std::string Name;
  std::vector<std::string> SecurityOptions;
  std::vector<std::string> ServerErrors;
};

void readText(const nlohmann::ordered_json& value, std::string& field) {
  if (value.is_string()) field = value.get<std::string>();
}

void readTexts(const nlohmann::ordered_json& value, std::vector<std::string>& field) {
  if (!value.is_array()) return;
  field.clear();
  for (const auto& entry : value) field.push_back(entry.is_string() ? entry.get<std::string>() : "");
}

// Reads the document leniently: a value of the wrong type leaves its field
// empty, and keys match the field names without regard to case, so that a
// differently spelt engine still gets its known fields read. A document that
// does not parse leaves everything empty.
DockerInfo parseDockerInfo(std::string_view output) {
  DockerInfo info;
  size_t brace = output.find('{');
  if (brace != std::string_view::npos) output.remove_prefix(brace);
  auto doc = nlohmann::ordered_json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return info;
  for (const auto& [key, value] : doc.items()) {
    std::string k = text::Lower(key);
    if (k == "serverversion") readText(value, info.ServerVersion);
    else if (k == "ostype") readText(value, info.OSType);
    else if (k == "kernelversion") readText(value, info.KernelVersion);
    else if (k == "architecture") readText(value, info.Architecture);
    else if (k == "operatingsystem") readText(value, info.OperatingSystem);
    else if (k == "name") readText(value, info.Name);
    else if (k == "securityoptions") readTexts(value, info.SecurityOptions);
    else if (k == "servererrors") readTexts(value, info.ServerErrors);
  }
  return info;
}

bool contains(std::string_view haystack_lower, std::string_view needle) {
  return haystack_lower.find(needle) != std::string_view::npos;
}

std::string kindFromInfo(const DockerInfo& d, std::string_view context) {
  std::string os = text::Lower(d.OperatingSystem);
  std::string name = text::Lower(d.Name);
  if (d.OperatingSystem == "Docker Desktop") return std::string(kKindDockerDesktop);
  if (contains(os, "rancher desktop") || contains(name, "rancher-desktop")) return std::string(kKindRancherDesktop);
  if (contains(os, "orbstack")) return std::string(kKindOrbStack);
  if (contains(name, "colima") || context.starts_with("colima")) return std::string(kKindColima);
  if (contains(os, "podman") || contains(name, "podman")) return std::string(kKindPodman);
  if (std::string kind = kindFromContext(context); !kind.empty()) return kind;
  if (d.OSType == "linux" && !contains(text::Lower(d.KernelVersion), "linuxkit")) {
    return std::string(kKindDockerEngine);
  }
  return std::string(kKindCompatible);
}

}  // namespace

std::string kindFromContext(std::string_view context) {
  if (context == "desktop-linux" || context == "desktop-windows") return std::string(kKindDockerDesktop);
  if (context.starts_with("rancher-desktop")) return std::string(kKindRancherDesktop);
  if (context == "orbstack") return std::string(kKindOrbStack);
  if (context.starts_with("colima")) return std::string(kKindColima);
  if (context.starts_with("podman")) return std::string(kKindPodman);
  return "";
}

void probeDocker(const Context& ctx, Runner& runner, Queries how, Info& info) {
  auto ask = [&ctx, &runner](std::vector<std::string> args) {
    return [&ctx, &runner, args = std::move(args)] { return runner.Output(ctx, "", "docker", args); };
  };
  // The context name only names the kind, and the compose plugin answers
  // whether or not the engine does; so these need none of each other's
  // answers. The component list is read only for some kinds and compose's
  // answer only when the engine runs, but asking early costs less than
  // waiting for them afterwards.
  auto context_query = StartQuery(how, ask({"context", "show"}));
  auto info_query = StartQuery(how, ask({"info", "--format", "{{json .}}"}));
  auto compose_query = StartQuery(how, ask({"compose", "version", "--short"}));
  auto components_query =
      StartQuery(how, ask({"version", "--format", "{{range .Server.Components}}{{.Name}};{{end}}"}));

  if (auto context = context_query.get(); context.OK()) {
    info.Context = std::string(text::TrimSpace(context.Stdout));
  }
  auto answer = info_query.get();
  DockerInfo d = parseDockerInfo(answer.Stdout);
  if (!answer.OK() || d.ServerVersion.empty()) {
    info.Error = FirstLine(answer.Stderr);
    if (info.Error.empty() && !d.ServerErrors.empty()) info.Error = d.ServerErrors.front();
    info.Kind = kindFromContext(info.Context);
    return;
  }
  info.Running = true;
  info.Version = d.ServerVersion;
  info.OSType = d.OSType;
  info.Kernel = d.KernelVersion;
  info.Arch = NormalizeArch(d.Architecture);
  info.OperatingSystem = d.OperatingSystem;
  info.Kind = kindFromInfo(d, info.Context);
  for (const auto& option : d.SecurityOptions) {
    if (option.find("name=rootless") != std::string::npos) info.Rootless = true;
  }
  if (info.Kind == kKindCompatible || info.Kind == kKindDockerEngine) {
    // Podman's docker-compatible service names itself only among the
    // server's components.
    auto components = components_query.get();
    if (contains(text::Lower(components.Stdout), "podman")) info.Kind = std::string(kKindPodman);
  }
  if (auto compose = compose_query.get(); compose.OK()) {
    std::string_view version = text::TrimSpace(compose.Stdout);
    if (version.starts_with('v')) version.remove_prefix(1);
    info.Compose = std::string(version);
    info.ComposeProvider = "docker compose";
  }
}

}  // namespace vantle::engine
