#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace vantle::stack {

// The images the stack pulls besides the app's base. The pinned public
// references unless the environment names stand-ins.
struct Images {
  std::string Proxy;
  std::string MySQL;
};

// The pinned proxy and MySQL images.
Images PinnedImages();

// What the caller of Render decides about the base image and the engine.
struct RenderChoices {
  std::string BaseImage;      // the image the app image is built on
  std::string FallbackLabel;  // the PHP line when the base is the fallback, else ""
  std::string Platform;       // "linux/<arch>" when the image runs emulated, else ""
  std::string VantleVersion;  // the program's release
  std::string UsernsMode;     // rootless Podman's user-namespace mode, else ""
  bool StartInterval = true;  // the engine takes a health check's start_interval
  Images images = PinnedImages();
};

// Everything the compose file and the image recipe are written from; every
// field is set on every render.
struct tmplData {
  std::string VantleVersion;
  std::string Project;
  std::string BaseImage;
  std::string AppImage;
  std::string ConfigImage;
  std::string FallbackLabel;
  std::string Platform;
  std::string PublicDir;
  std::string TimeZone;
  std::string ServerName;
  std::string Environment;
  std::string Deployments;
  std::string ProxyImage;
  std::string MySQLImage;
  std::string HealthTest;
  std::string HealthCheck;
  std::string Major;
  std::string BuildScript;
  std::string BuildScriptBase;
  std::string CronMount;
  std::string CronHash;
  std::string UsernsMode;
  std::string WritableScript;
  bool MySQL = false;
  bool Bake = false;
  bool AppEnv = false;
  bool Cron = false;
  bool WritableMount = false;
  bool StartInterval = false;
  int64_t HTTPPort = 0;
  int64_t DBPort = 0;
  std::vector<std::string> ConfigFiles;
  std::vector<std::string> Writable;
};

// The record for settings c and the caller's choices.
tmplData MakeTmplData(const config::Config& c, const RenderChoices& choices);

}  // namespace vantle::stack
