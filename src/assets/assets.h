#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::assets {

// The read-only files compiled into the program, by slash-separated name
// relative to the assets folder ("images.json", "stack/haproxy.cfg").

// The bytes of the named asset, or nothing when the build has no such file.
std::optional<std::string_view> Find(std::string_view name);

// Raised when an asset the program cannot work without is missing: a fault of
// the build, not of the user's input. The entry point reports it and stops.
class MissingAsset : public std::runtime_error {
 public:
  explicit MissingAsset(std::string name)
      : std::runtime_error("asset " + name + " is missing from this build"), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The bytes of the named asset; throws MissingAsset when there is none.
std::string_view Must(std::string_view name);

// The names of the assets whose names begin with folder (which ends in "/"),
// in name order, with the folder prefix kept: List("fallback/").
std::vector<std::string_view> List(std::string_view folder);

}  // namespace vantle::assets
