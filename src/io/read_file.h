#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "error/error.h"

namespace vantle::io {

// The most Vantle reads of a settings file, a configuration file or a kit
// file. No real one comes near it; a larger one is a mistake or a trap (a
// link to /dev/zero, say) and must not fill the memory.
inline constexpr std::size_t kMaxReadBytes = 16 << 20;

// The detail of the error ReadRegularFile gives for a path that names
// nothing, so callers can tell "missing" from "unreadable".
struct ErrFileMissing : ErrorDetail {};

// The detail of the error for a file Vantle will not read at all: not a
// regular file, or larger than the limit.
struct ErrFileRefused : ErrorDetail {};

// The whole content of the regular file at path (a link is followed). A
// named pipe, a device, a socket or a folder is refused without waiting on
// it, and so is a file of more than limit bytes; each error names the file.
Result<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t limit = kMaxReadBytes);

}  // namespace vantle::io
