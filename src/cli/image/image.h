#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "cli/app.h"
#include "cli/image/partial_file.h"
#include "digest/source_file.h"
#include "engine/context.h"
#include "term/printer.h"

// What the image subcommands (list, verify, get) share: the tag to work on,
// the engine, the local image id, the three roads to a tar and its check.
namespace vantle::cli {

int imageList(App& a, const std::vector<std::string>& args);
int imageVerify(App& a, const std::vector<std::string>& args);
int imageGet(App& a, const std::vector<std::string>& args);

// Tars under this size are no image: most likely the small text file git
// LFS keeps in place of the content.
inline constexpr int64_t kPointerSize = 1024;

// The tag to work on: the first argument; else the image of a vantle.json
// that loads and validates; else the first catalog image with a download;
// else "morvale/php-apache:8.5r3".
std::string imageTag(const App& a, const catalog::Catalog& c, const std::vector<std::string>& args);

// The engine's program and whether an engine runs ("" and false when none).
std::pair<std::string, bool> engineBin(App& a, const engine::Context& ctx);

// The id of the local image tagged tag, trimmed; "" when there is none or
// the engine cannot be asked.
std::string localID(App& a, const engine::Context& ctx, const std::string& bin, std::string_view tag);

// The tags of the catalog images that have a tar, in catalog order.
std::vector<std::string> downloadable(const catalog::Catalog& c);

// The image server's web address for a catalog host: "https://" + host.
// A mirror or a test server is a catalog (VANTLE_CATALOG) naming its host.
std::string imageServerBase(std::string_view host);

// Why the path given to --file cannot be a tar ("--file names <path>, which
// is a named pipe, not a tar file."), or "" when it may be one. A pipe or a
// device would be waited on, or read, for ever; a folder or a missing file
// is left to the check, which says so.
std::string notATar(const std::filesystem::path& path);

// The four lines of advice on the ways to a tar of image (which has one).
std::vector<std::string> downloadHelp(const catalog::Image& image);

// Whether Vantle was told to stop (a signal, while image get defers it):
// the work in hand ends quietly and removes what it made.
bool stopping();

// The SHA-256 of the rest of file, read block by block into beside as well
// (a progress bar); an error when a read fails or Vantle is told to stop.
Result<std::string> hashStream(digest::SourceFile& file, io::Writer& beside);

// Hashes the file at path in one streamed pass behind a progress bar and
// compares it with the catalog's sha256, printing the verdict. True when it
// matches; false (with a failure line) when it does not, cannot be read, or
// Vantle was told to stop while it read.
bool checkTar(term::Printer& p, const std::filesystem::path& path, const catalog::Image& image);

// Why a road to a tar failed, for the advice that follows its lines.
enum class FetchFault {
  kAccess,       // refused, not found, no way in: the ways in
  kServer,       // broke off, stalled, too much, a server error: try later
  kNoSpace,      // the disk is full: where room is needed
  kInterrupted,  // Vantle was told to stop: nothing more
  kLocal,        // the cache folder or a file in it: its line says it all
};

struct FetchFailure {
  FetchFault fault = FetchFault::kAccess;
  std::filesystem::path where;  // the folder that needs room, for kNoSpace
};

// The advice lines after a failure on the way to image's tar (which it has).
std::vector<std::string> fetchAdvice(const FetchFailure& failure, const catalog::Image& image);

// The token road's tar: a fresh download, held (locked, under its .partial
// name) until the command ends and then kept or removed; or a tar kept by
// an earlier run, which is the user's and never removed.
struct DownloadedTar {
  std::filesystem::path path;
  std::unique_ptr<PartialFile> fresh;  // null for a kept tar
};

// The token road: fetches image's tar from the image server's file API with
// VANTLE_GITLAB_TOKEN, into the cache folder, checked, unless a tar kept
// there already matches. Prints its steps; gives the verified tar, or why
// not after printing it.
tl::expected<DownloadedTar, FetchFailure> download(App& a, term::Printer& p, const catalog::Image& image);

// How the git road reaches the image server.
enum class GitTransport { kSSH, kHTTPS };

// What the git road left: the tar's path, and the clone folder once one was
// made (also on failure, so that the caller can remove it).
struct GitFetch {
  std::filesystem::path tar;
  std::optional<std::filesystem::path> clone;
  std::optional<Error> err;
  FetchFailure failure;  // why, when err is set
};

// The git road: a shallow sparse clone of image's project into a new folder
// of the cache folder, with git LFS fetching the tar on checkout. git gives
// up on a server that moves less than a.Stall's floor, as the token road
// does.
GitFetch gitLFS(App& a, const engine::Context& ctx, term::Printer& p, GitTransport transport,
                const catalog::Image& image);

// The git progress line as the spinner shows it: cut to 57 characters and
// "..." when it is longer than 60.
std::string gitProgress(std::string_view line);

}  // namespace vantle::cli
