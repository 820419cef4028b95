/*
 * Holds the small decisions that the image subcommands share: which tag to work on, which engine
 * program to run, what id the engine has for a tag, and what advice follows a failed fetch. They
 * report trouble through plain return values, such as an empty string or false, and print nothing
 * themselves, so the caller chooses the message and the exit code.
 */
#include <fmt/format.h>

#include <system_error>

#include "cli/image/image.h"
#include "cli/stack/stack_run.h"
#include "config/config.h"
#include "engine/command_lines.h"
#include "engine/interrupts.h"
#include "engine/runner.h"
#include "text/fields.h"

namespace vantle::cli {

std::string imageTag(const App& a, const catalog::Catalog& c, const std::vector<std::string>& args) {
  // Returned as typed, without a look in the catalog: the caller must expect a tag that c.Find
  // does not know.
  if (!args.empty()) return args.front();
  config::Loaded loaded = config::Load(a.Dir);
  // A config that fails to load is passed over silently, and the choice falls to the catalog.
  if (!loaded.error && loaded.config) return loaded.config->Image;
  for (const auto& image : c.Images) {
    if (image.Tar) return image.Tag;
  }
  return std::string(config::kDefaultImage);
}

std::pair<std::string, bool> engineBin(App& a, const engine::Context& ctx) {
  engine::Info info = detect(a, ctx);
  if (!info.Running) return {"", false};
  return {engine::EngineProgram(info), true};
}

std::string localID(App& a, const engine::Context& ctx, const std::string& bin, std::string_view tag) {
  // A command that fails, for whatever reason, gives the same "" as an absent image. TrimSpace
  // takes off the line end that would otherwise spoil the comparison of ids.
  engine::Result r = a.Runner->Output(ctx, a.Dir, bin, engine::ImageIDArgs(tag));
  if (!r.OK()) return "";
  return std::string(text::TrimSpace(r.Stdout));
}

std::vector<std::string> downloadable(const catalog::Catalog& c) {
  std::vector<std::string> tags;
  for (const auto& image : c.Images) {
    if (image.Tar) tags.push_back(image.Tag);
  }
  return tags;
}

std::string imageServerBase(std::string_view host) { return "https://" + std::string(host); }

std::vector<std::string> downloadHelp(const catalog::Image& image) {
  // Reads the Tar without a test, so callers pass only images that have one; fetchAdvice has the
  // same precondition.
  const catalog::Tar& tar = *image.Tar;
  // The file's web page, not its raw content: Project g/p, Ref main and Path d/x.tar give an
  // address ending in g/p/-/blob/main/d/x.tar.
  std::string page = fmt::format("{}/{}/-/blob/{}/{}", imageServerBase(tar.Host), tar.Project, tar.Ref, tar.Path);
  return {
      "Three ways in, all with your own " + tar.Host + " access:",
      "1. A token: make a personal access token with read_repository, set VANTLE_GITLAB_TOKEN to it, run vantle "
      "image get.",
      "2. git LFS with your SSH key: install git-lfs, run vantle image get --git (or --git --https).",
      "3. Your browser: download " + page + ", then vantle image get --file <the .tar>.",
  };
}

std::vector<std::string> fetchAdvice(const FetchFailure& failure, const catalog::Image& image) {
  const catalog::Tar& tar = *image.Tar;
  switch (failure.fault) {
    case FetchFault::kAccess:
      return downloadHelp(image);
    case FetchFault::kServer:
      return {"The fault is on " + tar.Host + "'s side, not in your access: try again later."};
    case FetchFault::kNoSpace:
      return {"Free " + term::Size(tar.Size) + " on the disk that holds " + failure.where.string() +
              ", then run vantle image get again."};
    // No advice lines: the failure's own line is enough, so the result is empty.
    case FetchFault::kInterrupted:
    case FetchFault::kLocal:
      break;
  }
  return {};
}

// Cheap to poll: hashStream asks it through its stop check, and the download hands it to the HTTP
// request as its Stop.
bool stopping() { return engine::EndingSignal() != 0; }

std::string notATar(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Looks at the path without opening it, so a pipe cannot block here. Symbolic links are
  // followed: a link to a pipe counts as a pipe.
  const fs::file_status status = fs::status(path, ec);
  if (ec) return "";  // missing or unreadable: the check says so
  std::string kind;
  switch (status.type()) {
    case fs::file_type::fifo: kind = "a named pipe"; break;
    case fs::file_type::character:
    case fs::file_type::block: kind = "a device"; break;
    case fs::file_type::socket: kind = "a socket"; break;
    // Kinds that a later open or read can deal with by itself, a folder included, raise no
    // objection here.
    case fs::file_type::regular:
    case fs::file_type::directory:
    case fs::file_type::not_found:
    case fs::file_type::none: return "";
    default: kind = "a special file"; break;
  }
  return "--file names " + path.string() + ", which is " + kind + ", not a tar file.";
}

}  // namespace vantle::cli
