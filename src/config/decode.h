#pragma once

#include <string_view>

#include "config/config.h"
#include "error/error.h"

namespace vantle::config {

// Reads the first JSON value of data into a fresh Config, strictly: unknown
// keys at any level and values of the wrong type are errors. Keys match
// without regard to letter case (an exact match wins), a repeated key is read
// again over the earlier value, null leaves a field as it is (and empties a
// list or the test object), and text after the first value is not read.
// The error message is the bare description, without "vantle.json".
Result<Config> DecodeSettings(std::string_view data);

}  // namespace vantle::config
