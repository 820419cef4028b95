#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "cli/app.h"
#include "engine/context.h"
#include "term/printer.h"

// What the image subcommands (list, verify, get) share: the tag to work on,
// the engine, the local image id, the three roads to a tar and its check.
namespace vantle::cli {

int imageList(App& a, const std::vector<std::string>& args);
int imageVerify(App& a, const std::vector<std::string>& args);
int imageGet(App& a, const std::vector<std::string>& args);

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

// The four lines of advice on the ways to a tar of image (which has one).
std::vector<std::string> downloadHelp(const catalog::Image& image);

// Hashes the file at path in one streamed pass behind a progress bar and
// compares it with the catalog's sha256, printing the verdict. True when it
// matches; false (with a failure line) when it does not or cannot be read.
bool checkTar(term::Printer& p, const std::filesystem::path& path, const catalog::Image& image);

// The token road: fetches image's tar from the image server's file API with
// VANTLE_GITLAB_TOKEN, into the cache folder, checked. Prints its steps;
// gives the path of the verified tar, or the error after printing why.
Result<std::filesystem::path> download(App& a, term::Printer& p, const catalog::Image& image);

// How the git road reaches the image server.
enum class GitTransport { kSSH, kHTTPS };

// What the git road left: the tar's path, and the clone folder once one was
// made (also on failure, so that the caller can remove it).
struct GitFetch {
  std::filesystem::path tar;
  std::optional<std::filesystem::path> clone;
  std::optional<Error> err;
};

// The git road: a shallow sparse clone of image's project into a new folder
// of the cache folder, with git LFS fetching the tar on checkout.
GitFetch gitLFS(App& a, const engine::Context& ctx, term::Printer& p, GitTransport transport,
                const catalog::Image& image);

// The git progress line as the spinner shows it: cut to 57 characters and
// "..." when it is longer than 60.
std::string gitProgress(std::string_view line);

}  // namespace vantle::cli
