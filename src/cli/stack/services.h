#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.h"

namespace vantle::cli {

// One service of the running stack as Vantle sees it.
struct service {
  std::string Service;  // "app", "proxy", "mysql"
  std::string State;    // lower case: "running", "exited", "dead", ...
  std::string Health;   // lower case: "starting", "healthy", "unhealthy", or ""
  int64_t ExitCode = 0;
  std::string Labels;   // "key=value,key=value" as compose reports them

  // The value of a label, "" when absent. A value with a comma is cut at it.
  std::string label(std::string_view key) const;
};

// The status document's form of a service: health left out when empty, the
// labels never written.
nlohmann::ordered_json ToJSON(const service& s);

// Services by name.
using Services = std::map<std::string, service, std::less<>>;

// Reads compose's ps output: one JSON array, or one JSON object per line.
// Keys match without regard to case; a later container of a service wins.
Result<Services> parsePS(std::string_view text);

}  // namespace vantle::cli
