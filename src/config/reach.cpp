/*
 * Follows a configured path through the links on disk to find where it really ends, and words a
 * problem when that is somewhere it must not be. Resolve walks the path one element at a time and
 * fills a Reach; ConfigFileProblem and PathProblems judge that Reach and take the wording for a
 * path outside the app folder from LeadsOut. The answer describes the disk as it stood during the
 * walk.
 */
#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

#include "config/config.h"

namespace vantle::config {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Whether path is base or below it, element by element.
bool within(const fs::path& base, const fs::path& path) {
  // Base holds path when the comparison uses up all of base. Whole elements are compared, so
  // /srv/app holds /srv/app/x but not /srv/app2.
  return std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end();
}

std::string kindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::unknown:
      // Resolve gives this type when it stops after more than kMaxLinks links.
      return "a loop of links";
    default:
      return "a special file";
  }
}

}  // namespace

std::string LeadsOut(std::string_view path, const Reach& reach) {
  const std::string real = reach.Real.string();
  // LinkLast is tested first because Linked is true whenever LinkLast is, and the more exact
  // wording should win.
  if (reach.LinkLast) return std::string(path) + " is a link to " + real + ", outside the app folder";
  if (reach.Linked) return std::string(path) + " leads through a link to " + real + ", outside the app folder";
  return std::string(path) + " leads to " + real + ", outside the app folder";
}

Reach Resolve(const fs::path& app_dir, std::string_view path) {
  Reach reach;
  std::error_code ec;
  // The app folder itself may be reached through a link; below it, the
  // real path is what counts.
  fs::path root = fs::canonical(app_dir, ec);
  // When the folder can't be resolved, for instance because it does not exist, its absolute form
  // without dots stands in.
  if (ec) root = fs::absolute(app_dir, ec).lexically_normal();

  const fs::path written(Clean(path));
  // An absolute path starts from its own root, so it counts as inside when the walk ends up below
  // the app folder.
  fs::path current = written.is_absolute() ? written.root_path() : root;
  // Each element still to follow, and whether it is the written path's last.
  std::deque<std::pair<fs::path, bool>> pending;
  for (const fs::path& part : written.relative_path()) pending.emplace_back(part, false);
  if (!pending.empty()) pending.back().second = true;
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    const auto [part, last] = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    // Links before this element are already followed, so a ".." in a link's target climbs from the
    // real folder, not from the written one.
    if (part == "..") {
      current = current.parent_path();
      continue;
    }
    const fs::path next = current / part;
    // Below something that is not there, the rest can only be read as written.
    if (missing) {
      current = next;
      continue;
    }
    const fs::file_status status = fs::symlink_status(next, ec);
    // An element whose status can't be read is treated like one that does not exist.
    if (ec || !fs::exists(status)) {
      missing = true;
      current = next;
      continue;
    }
    if (!fs::is_symlink(status)) {
      current = next;
      continue;
    }
    reach.Linked = true;
    // Elements spliced in from a target carry false, so LinkLast is set just when the last element
    // of the written path is itself a link.
    reach.LinkLast = reach.LinkLast || last;
    const fs::path target = fs::read_symlink(next, ec);
    // The 41st link ends the walk with the type unknown; a link that can't be read ends it with
    // not_found. Real is then the link itself, not its target.
    if (ec || ++links > kMaxLinks) {
      reach.Real = next;
      reach.Inside = within(root, next);
      reach.Type = ec ? fs::file_type::not_found : fs::file_type::unknown;
      return reach;
    }
    // A relative target continues from current, which is still the folder holding the link. With
    // the root /app and a linked to ../x, a/b leaves "..", "x", "b" to follow and ends at /x/b,
    // outside.
    if (target.is_absolute()) current = target.root_path();
    const fs::path rest = target.relative_path();
    std::deque<std::pair<fs::path, bool>> spliced;
    for (const fs::path& step : rest) spliced.emplace_back(step, false);
    // The target's elements go ahead of what was still pending, since the rest of the path lies
    // below the target.
    pending.insert(pending.begin(), spliced.begin(), spliced.end());
  }
  reach.Real = current;
  reach.Inside = within(root, current);
  if (!missing) reach.Type = fs::symlink_status(current, ec).type();
  if (ec) reach.Type = fs::file_type::not_found;
  return reach;
}

std::optional<PathProblem> ConfigFileProblem(const fs::path& app_dir, std::string_view path) {
  const Reach reach = Resolve(app_dir, path);
  if (!reach.Inside) {
    return PathProblem{"config_files", std::string(path),
                       LeadsOut(path, reach) + ", and Morvale would mount it into the app.",
                       "Fix: make " + std::string(path) +
                           " a file of its own in the app folder, with test values; a link must stay inside the "
                           "app folder."};
  }
  // A file that is not there passes this check; the types left over, such as a folder or a pipe,
  // are reported.
  if (reach.Type == fs::file_type::not_found || reach.Type == fs::file_type::regular) return std::nullopt;
  return PathProblem{"config_files", std::string(path),
                     std::string(path) + " is " + kindOf(reach.Type) +
                         ", not a regular file, and Morvale would mount it into the app.",
                     "Fix: make " + std::string(path) + " a regular file with test values."};
}

std::vector<PathProblem> PathProblems(const fs::path& app_dir, const Config& c) {
  struct Entry {
    std::string_view key;
    std::string path;
    std::string_view use;
  };
  std::vector<Entry> entries = {
      {"public_dir", c.PublicDir, "Apache would serve it"},
      {"build_script", c.BuildScript, "the build would run it as root"},
      {"deployments", c.Deployments, "the app would run its deployments from there"},
  };
  for (const std::string& path : c.Writable) entries.push_back({"writable", path, "the app would get to write there"});
  std::vector<PathProblem> problems;
  // Unset paths are skipped, and the file type is not looked at: being inside the app folder is
  // enough here.
  for (const Entry& entry : entries) {
    if (entry.path.empty()) continue;
    const Reach reach = Resolve(app_dir, entry.path);
    if (reach.Inside) continue;
    problems.push_back({std::string(entry.key), entry.path,
                        LeadsOut(entry.path, reach) + ", and " + std::string(entry.use) + ".",
                        "Fix: put what " + entry.path +
                            " stands for in the app folder itself, or point the link inside the app folder."});
  }
  return problems;
}

}  // namespace vantle::config
