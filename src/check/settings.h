#pragma once

#include <string_view>

// Addresses and images named in fix lines, kept in one place so that a
// moved page is a one-line change.
namespace vantle::check {

// Docker's page on installing Compose v2.
inline constexpr std::string_view kComposeInstallURL = "https://docs.docker.example/compose/install/";
// Docker Desktop's product page.
inline constexpr std::string_view kDockerDesktopURL = "https://www.docker.example/products/docker-desktop/";
// Docker Engine's installation page.
inline constexpr std::string_view kDockerEngineInstallURL = "https://docs.docker.example/engine/install/";
// A public image that registers QEMU's foreign-processor handlers with the kernel.
inline constexpr std::string_view kQemuInstallerImage = "registry.example.org/qemu/binfmt-installer:latest";

}  // namespace vantle::check
