#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantle::engine {

// The product names detection gives; callers compare Kind against them.
inline constexpr std::string_view kKindDockerDesktop = "Docker Desktop";
inline constexpr std::string_view kKindDockerEngine = "Docker Engine";
inline constexpr std::string_view kKindPodman = "Podman";
inline constexpr std::string_view kKindColima = "Colima";
inline constexpr std::string_view kKindOrbStack = "OrbStack";
inline constexpr std::string_view kKindRancherDesktop = "Rancher Desktop";
inline constexpr std::string_view kKindCompatible = "a Docker-compatible engine";

// Another engine found by automatic detection beside the chosen one.
struct Other {
  std::string Binary;   // "docker" or "podman"
  std::string Kind;     // never empty: "Docker" stands in for no kind
  std::string Version;  // server version, or ""
  bool Running = false;
};

// Everything detection learnt about the engine in use. Problems are fields,
// never errors: callers word them.
struct Info {
  std::string Binary;           // "docker", "podman", or "" when none was found
  std::string Path;             // full path of Binary
  bool Running = false;         // the engine answered with a server version
  std::string Kind;             // one of the kind names, or ""
  std::string Version;          // server version as reported
  std::string Context;          // active Docker context (Docker command only)
  std::string OSType;           // "linux" or "windows"
  std::string Kernel;           // kernel version reported
  std::string Arch;             // normalised architecture
  std::string OperatingSystem;  // engine's OS description (Docker command only)
  std::string Compose;          // compose version without "v", or ""
  std::string ComposeProvider;  // "docker compose", "docker-compose", "podman-compose" or ""
  bool Rootless = false;
  bool Machine = false;        // Podman's service runs in a Podman machine
  bool SocketMissing = false;  // local Podman's API socket does not answer
  bool ServiceDown = false;    // a Podman machine refused the connection
  std::string Choice;          // "auto", "docker" or "podman"
  std::string BadChoice;       // an unusable choice, trimmed and lower-cased
  std::vector<Other> Others;
  std::string Error;  // what went wrong, in one line

  // The program and leading arguments that start compose, always as a
  // subcommand of the engine's own command: ("podman"|"docker", {"compose"}).
  std::pair<std::string, std::vector<std::string>> ComposeCommand() const;
  // The environment entries every compose run gets, in order.
  std::vector<std::string> ComposeEnv() const;
  // Whether this is Podman running without root rights.
  bool RootlessPodman() const;
  // Whether compose may give this engine a health check's start_interval:
  // compose refuses it below Docker's API 1.44 (Docker 25), and Podman's
  // Docker-compatible API is older. A Docker version without a readable
  // major number counts as new.
  bool TakesStartInterval() const;
};

// The JSON objects of the check report: keys in field order, empty optional
// fields left out ("binary", "running" and "choice" always written).
nlohmann::ordered_json ToJSON(const Info& info);
nlohmann::ordered_json ToJSON(const Other& other);

}  // namespace vantle::engine
