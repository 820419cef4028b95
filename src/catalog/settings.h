#pragma once

#include <string_view>

namespace vantle::catalog {

// Where Morvale's image tars are published, and the registry of the public
// images the catalog pins. assets/images.json carries the same values; a test
// keeps the two in step.

// The image server (a git server with large-file storage).
inline constexpr std::string_view kImageServerHost = "gitlab.example.org";
// The images project of the platform team's group on that server.
inline constexpr std::string_view kImagesProject = "morvale-platform/images";
// Docker Hub's registry name, written in front of every pinned public image.
inline constexpr std::string_view kPublicRegistry = "docker.io";

}  // namespace vantle::catalog
