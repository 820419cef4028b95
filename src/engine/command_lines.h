#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/info.h"

namespace vantle::engine {

// The engine's own command for the other packages' command lines: Binary,
// or "docker" when detection found none.
std::string EngineProgram(const Info& info);

// Arguments of "E image inspect --format {{.Id}} IMAGE": the local image's id.
std::vector<std::string> ImageIDArgs(std::string_view image);

// Arguments of "E image inspect --format {{.Id}}|{{.Architecture}} IMAGE":
// the local image's id and architecture, joined by a bar.
std::vector<std::string> ImageIDArchArgs(std::string_view image);

// Arguments of "E load -i TAR".
std::vector<std::string> LoadArgs(std::string_view tar);

// Arguments of "E ps -q --filter label=com.docker.compose.project=PROJECT":
// any output means the project's containers exist.
std::vector<std::string> ProjectContainersArgs(std::string_view project);

// Arguments of "E volume inspect --format {{.Name}} VOLUME": it succeeds
// exactly when the volume exists (a name filter of volume ls would also
// match longer names).
std::vector<std::string> VolumeInspectArgs(std::string_view volume);

// Arguments of "E build -t TAG --build-arg PHP_IMAGE=BASE FOLDER".
std::vector<std::string> BuildArgs(std::string_view tag, std::string_view base, std::string_view folder);

// Environment entries of every git run: never ask for credentials, and do
// fetch the large files.
std::vector<std::string> GitEnv();

// The environment entry added to builds so their log reads as plain lines.
inline constexpr std::string_view kBuildProgressPlain = "BUILDKIT_PROGRESS=plain";

}  // namespace vantle::engine
