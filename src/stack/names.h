#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace vantle::stack {

// Docker Hub's name, written in front of the pinned public images.
inline constexpr std::string_view kPublicRegistry = "docker.io";

// HAProxy 3.0 on Alpine and MySQL 5.6.51, pinned by the digests of their
// multi-architecture lists.
inline constexpr std::string_view kProxyImage =
    "docker.io/library/haproxy:3.0-alpine@sha256:f06f6cc1c25c7071e62d955d8e67a33d6935066ced8fac496cdd0ad9ffdd17f3";
inline constexpr std::string_view kMySQLImage =
    "docker.io/library/mysql:5.6.51@sha256:20575ecebe6216036d25dab5903808211f1e9ba63dc7825ac20cb975e34cfcae";

// Where the cron folder is mounted in the app container.
inline constexpr std::string_view kCronMount = "/usr/local/lib/vantle-cron";
// The file name of the writable-paths script.
inline constexpr std::string_view kWritableScript = "vantle-writable";

// The compose project: "vantle-" and the app's name.
std::string Project(const config::Config& c);

// The volume that holds the local database: compose names the stack's
// mysql-data volume "<project>_mysql-data".
std::string DatabaseVolume(const config::Config& c);

// The tag of the built app image: "vantle-local/<name>:app".
std::string AppImage(const config::Config& c);

// The tag of the fallback base image for a PHP line.
std::string FallbackTag(std::string_view line);

// The arguments every compose call starts with, then further.
std::vector<std::string> ComposeArgs(const config::Config& c, const std::vector<std::string>& further);

// The app's health check, trimmed, or the default PHP one-liner that fetches
// the front page from the loopback address.
std::string HealthCheck(const config::Config& c);

// Whether the app container gets app.env: MySQL on, or a sign-in driver that
// needs variables.
bool AppEnv(const config::Config& c);

// The compose health-check test for a health-check text: the exec form for
// a JSON list of texts, else the shell form. Already quoted with q.
std::string healthTest(std::string_view health_check);

}  // namespace vantle::stack
