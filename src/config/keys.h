#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.h"

namespace vantle::config {

// The required keys, in the order given, that the configuration file lacks or
// leaves blank. The format follows the extension: ".ini", ".json", or dotenv
// for any other. With no required keys the file is not read at all.
Result<std::vector<std::string>> MissingKeys(const std::filesystem::path& file,
                                             const std::vector<std::string>& required);

// Whether a value holds something once white space and quotes are trimmed.
bool blankless(std::string_view value);

// Records the leaves of a JSON object under prefix ("db.host"), each as
// whether it holds a value; nested objects are entered, not recorded.
void flatten(std::string_view prefix, const nlohmann::json& object, std::map<std::string, bool>& keys);

}  // namespace vantle::config
