#include <fmt/format.h>

#include <system_error>

#include "cli/image/image.h"
#include "cli/image/image_cache.h"
#include "cli/output_lines.h"
#include "engine/command_lines.h"
#include "engine/runner.h"
#include "term/spinner.h"
#include "text/fields.h"
#include "text/quote.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;

// The last n lines of git's output that hold something; a carriage return
// ends a line, so a progress meter shows only its final state.
std::vector<std::string> lastGitLines(std::string_view output, size_t n) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = text::TrimSpace(output.substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

// git's own floor under the transfer's speed, the token road's floor:
// http.lowSpeed* for git's HTTPS transport, lfs.activitytimeout for
// git-lfs, which reads neither.
std::vector<std::string> withSpeedFloor(const SpeedFloor& floor, std::vector<std::string> args) {
  const std::string seconds = std::to_string(floor.Time.count());
  std::vector<std::string> all = {"-c", "http.lowSpeedLimit=" + std::to_string(floor.BytesPerSecond),
                                  "-c", "http.lowSpeedTime=" + seconds,
                                  "-c", "lfs.activitytimeout=" + seconds};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Ends the spinner on a git command that failed or could not run, and says
// why in the words that fit: stopped, stalled, or git's last lines.
FetchFailure gitFailed(term::Printer& p, term::Spinner& spin, const std::string& remote, std::string said,
                       const fs::path& cache) {
  const std::string label = stepLabel(p, "Fetch");
  if (stopping()) {
    spin.End(term::KindFail, label + "interrupted.");
    return {FetchFault::kInterrupted, {}};
  }
  // curl's words under git when the floor was not kept.
  const bool stalled = said.find("Operation too slow") != std::string::npos;
  spin.End(term::KindFail,
           label + "git could not fetch it from " + remote + (stalled ? ": the server stopped sending." : "."));
  p.Fix(lastGitLines(said, 4));
  if (stalled) return {FetchFault::kServer, {}};
  if (said.find("No space left on device") != std::string::npos) return {FetchFault::kNoSpace, cache};
  return {FetchFault::kAccess, {}};
}

std::string remoteOf(GitTransport transport, const catalog::Tar& tar) {
  if (transport == GitTransport::kHTTPS) return imageServerBase(tar.Host) + "/" + tar.Project + ".git";
  return "git@" + tar.Host + ":" + tar.Project + ".git";
}

}  // namespace

std::string gitProgress(std::string_view line) {
  // Counted in characters, not bytes, so a cut never splits one.
  size_t characters = 0, cut = 0;
  for (size_t at = 0; at < line.size(); ++characters) {
    if (characters == 57) cut = at;
    at += text::DecodeRune(line.substr(at)).size;
  }
  if (characters <= 60) return std::string(line);
  return std::string(line.substr(0, cut)) + "...";
}

GitFetch gitLFS(App& a, const engine::Context& ctx, term::Printer& p, GitTransport transport,
                const catalog::Image& image) {
  const catalog::Tar& tar = *image.Tar;
  const std::string remote = remoteOf(transport, tar);
  const std::string label = stepLabel(p, "Fetch");
  GitFetch out;
  auto cache = cacheDir(a);
  auto clone = cache ? newCloneDir(*cache) : Result<fs::path>(Fail(cache.error()));
  if (!clone) {
    p.Line(term::KindFail, label + clone.error().message());
    out.err = clone.error();
    out.failure = {FetchFault::kLocal, {}};
    return out;
  }
  out.clone = *clone;

  auto spin = p.Spin(label + "git LFS from " + tar.Host + " (" + term::Size(tar.Size) + ")");
  io::StringWriter output;
  lineTap tap(output, [&](std::string_view line) {
    if (line.find('%') != std::string_view::npos) spin->Update(label + "git LFS: " + gitProgress(line));
  });
  engine::Stream stream;
  stream.Dir = clone->string();
  stream.Env = engine::GitEnv();
  stream.Stdout = &tap;
  stream.Stderr = &tap;

  // --progress: git shows its meters only to a console unless asked, and
  // its output here goes to the tap.
  const std::vector<std::vector<std::string>> steps = {
      {"clone", "--progress", "--depth", "1", "--no-checkout", "--filter=blob:none", "--branch", tar.Ref, remote, "."},
      {"sparse-checkout", "set", "--no-cone", "/" + tar.Path},
      {"checkout", tar.Ref},
  };
  for (const auto& args : steps) {
    auto code = a.Runner->Stream(ctx, stream, "git", withSpeedFloor(a.Stall, args));
    if (!code || *code != 0) {
      std::string said = output.str();
      if (!code) said += "\n" + code.error().message();
      out.failure = gitFailed(p, *spin, remote, said, *cache);
      out.err = Error("git failed");
      return out;
    }
  }

  fs::path file = *clone / fs::path(tar.Path);
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (!ec && size >= static_cast<uintmax_t>(kPointerSize)) {
    spin->End(term::KindOK, label + term::Size(static_cast<int64_t>(size)) + " with git LFS from " + tar.Host +
                                " (" + tar.Project + ")");
    out.tar = file;
    return out;
  }
  spin->End(term::KindFail,
            label + "git fetched a pointer, not the image: is git-lfs installed for this git (git lfs install)?");
  out.err = Error("lfs pointer");
  return out;
}

}  // namespace vantle::cli
