/*
 * Turns a filled-in Info into what its callers act on: the command and environment for compose,
 * two yes/no answers about the engine, and the JSON report. Binary decides which program is
 * started, while Kind decides what the engine behind it can do. Nothing here changes an Info.
 */
#include "engine/info.h"

#include "engine/detect.h"

namespace vantle::engine {

std::pair<std::string, std::vector<std::string>> Info::ComposeCommand() const {
  if (Binary == "podman") return {"podman", {"compose"}};
  // Every other Binary lands here, the empty one included.
  return {"docker", {"compose"}};
}

std::vector<std::string> Info::ComposeEnv() const {
  std::vector<std::string> env;
  // Kind and Binary are tested apart because they can differ: a docker command in front of Podman
  // gets these two entries but not the last.
  if (Kind == kKindPodman) {
    // Podman's build API does not speak BuildKit, and compose's bake mode
    // needs it.
    env.emplace_back("DOCKER_BUILDKIT=0");
    env.emplace_back("COMPOSE_BAKE=false");
  }
  if (Binary == "podman") env.emplace_back("PODMAN_COMPOSE_WARNING_LOGS=false");
  return env;
}

bool Info::RootlessPodman() const { return Kind == kKindPodman && Rootless; }

bool Info::TakesStartInterval() const {
  if (Kind == kKindPodman) return false;
  int major = MajorVersion(Version);
  // So 24 gives false, while 25 and 0 give true.
  return major == 0 || major >= 25;
}

namespace {

void putText(nlohmann::ordered_json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

// A missing key means false to the reader of the report.
void putFlag(nlohmann::ordered_json& j, const char* key, bool value) {
  if (value) j[key] = true;
}

}  // namespace

nlohmann::ordered_json ToJSON(const Other& other) {
  // ordered_json keeps insertion order, so the order of these statements is the key order.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["binary"] = other.Binary;
  j["kind"] = other.Kind;
  putText(j, "version", other.Version);
  j["running"] = other.Running;
  return j;
}

nlohmann::ordered_json ToJSON(const Info& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["binary"] = info.Binary;
  putText(j, "path", info.Path);
  j["running"] = info.Running;
  putText(j, "kind", info.Kind);
  putText(j, "version", info.Version);
  putText(j, "context", info.Context);
  putText(j, "os_type", info.OSType);
  putText(j, "kernel", info.Kernel);
  putText(j, "arch", info.Arch);
  putText(j, "operating_system", info.OperatingSystem);
  putText(j, "compose", info.Compose);
  putText(j, "compose_provider", info.ComposeProvider);
  putFlag(j, "rootless", info.Rootless);
  putFlag(j, "machine", info.Machine);
  putFlag(j, "socket_missing", info.SocketMissing);
  putFlag(j, "service_down", info.ServiceDown);
  j["choice"] = info.Choice;
  putText(j, "bad_choice", info.BadChoice);
  // With no other engines the key is absent, not an empty array.
  if (!info.Others.empty()) {
    nlohmann::ordered_json others = nlohmann::ordered_json::array();
    for (const auto& o : info.Others) others.push_back(ToJSON(o));
    j["others"] = std::move(others);
  }
  putText(j, "error", info.Error);
  return j;
}

}  // namespace vantle::engine
