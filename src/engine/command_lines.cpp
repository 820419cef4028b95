/*
 * Builds the argument lists for the container engine's commands and the environment entries for
 * git, without running anything. Each value is its own list element, so a path with spaces stays
 * one argument and needs no quoting. The engine's name is not in the lists; EngineProgram supplies
 * it separately.
 */
#include "engine/command_lines.h"

namespace vantle::engine {

std::string EngineProgram(const Info& info) { return info.Binary.empty() ? "docker" : info.Binary; }

std::vector<std::string> ImageIDArgs(std::string_view image) {
  return {"image", "inspect", "--format", "{{.Id}}", std::string(image)};
}

std::vector<std::string> ImageIDArchArgs(std::string_view image) {
  // An image id is a hexadecimal digest without a bar, so the first bar marks where the
  // architecture starts.
  return {"image", "inspect", "--format", "{{.Id}}|{{.Architecture}}", std::string(image)};
}

std::vector<std::string> LoadArgs(std::string_view tar) { return {"load", "-i", std::string(tar)}; }

std::vector<std::string> ProjectContainersArgs(std::string_view project) {
  return {"ps", "-q", "--filter", "label=com.docker.compose.project=" + std::string(project)};
}

std::vector<std::string> VolumeInspectArgs(std::string_view volume) {
  return {"volume", "inspect", "--format", "{{.Name}}", std::string(volume)};
}

std::vector<std::string> BuildArgs(std::string_view tag, std::string_view base, std::string_view folder) {
  return {"build", "-t", std::string(tag), "--build-arg", "PHP_IMAGE=" + std::string(base), std::string(folder)};
}

std::vector<std::string> GitEnv() { return {"GIT_TERMINAL_PROMPT=0", "GIT_LFS_SKIP_SMUDGE=0"}; }

}  // namespace vantle::engine
