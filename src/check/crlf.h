#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"

namespace vantle::check {

// The script entries looked at when the app has no readable settings.
const std::vector<std::string>& defaultMorvaleFiles();

// One "files.crlf" finding about the scripts Morvale runs, or none when the
// app has no such script at all.
std::vector<Finding> crlfFindings(const Env& env);

// The commands that give files Unix line endings for good, worded for goos,
// each file name quoted for the shell the lines are pasted into.
std::vector<std::string> crlfFix(std::string_view goos, const std::vector<std::string>& files);

// The regular files (links followed) that entries name inside dir: a file,
// the files directly inside a folder, or a glob pattern's matches (only the
// entry is a pattern, never dir's own name). An absolute entry, one that
// leaves dir, and a file that resolves outside dir give nothing. Paths are
// relative to dir with "/" separators, without duplicates, in byte order.
std::vector<std::string> expand(const std::filesystem::path& dir, const std::vector<std::string>& entries);

// Whether the first 256 KiB of the file hold a CR LF pair; a file that
// cannot be opened holds none.
bool hasCRLF(const std::filesystem::path& path);

// How much of a file hasCRLF reads.
inline constexpr std::size_t kCRLFScanBytes = 256 * 1024;

}  // namespace vantle::check
