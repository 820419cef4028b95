#include "check/crlf.h"

#include <glob.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "text/fields.h"

namespace vantle::check {
namespace {

namespace fs = std::filesystem;

bool isPattern(std::string_view entry) { return entry.find_first_of("*?[") != std::string_view::npos; }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The matches of pattern; an invalid pattern or an unreadable folder gives none.
std::vector<fs::path> globMatches(const std::string& pattern) {
  glob_t found{};
  int flags = 0;
#ifdef GLOB_PERIOD
  // "*" matches names that begin with a dot too, as the platform's shell
  // expansion of the same entries would.
  flags |= GLOB_PERIOD;
#endif
  std::vector<fs::path> matches;
  if (glob(pattern.c_str(), flags, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) matches.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return matches;
}

}  // namespace

const std::vector<std::string>& defaultMorvaleFiles() {
  static const std::vector<std::string> files = {"build.sh",   "deployments", "health-check",
                                                 "*.sh",       "scripts/*.sh", "bin/*.sh"};
  return files;
}

std::vector<Finding> crlfFindings(const Env& env) {
  const std::vector<std::string>& entries = env.MorvaleFiles.empty() ? defaultMorvaleFiles() : env.MorvaleFiles;
  std::vector<std::string> files = expand(env.Dir, entries);
  if (files.empty()) return {};
  std::vector<std::string> broken;
  for (const std::string& file : files) {
    if (hasCRLF(fs::path(env.Dir) / fs::path(file).make_preferred())) broken.push_back(file);
  }
  if (broken.empty()) {
    return {{"files.crlf", Status::OK, "No Windows line endings in the files Morvale runs.", {}}};
  }
  std::string title =
      broken.size() == 1
          ? broken.front() + " has Windows line endings (CRLF); Morvale's shell cannot run it."
          : "These files Morvale runs have Windows line endings (CRLF), which its shell cannot run: " +
                joined(broken, ", ") + ".";
  return {{"files.crlf", Status::Fail, std::move(title), crlfFix(env.GOOS, broken)}};
}

std::vector<std::string> crlfFix(std::string_view goos, const std::vector<std::string>& files) {
  std::set<std::string> patterns;
  for (const std::string& file : files) {
    patterns.insert(file.ends_with(".sh") ? std::string("*.sh") : file);
  }
  const bool windows = goos == "windows";
  std::vector<std::string> lines = {"Fix: tell git to keep Unix line endings for them, then check them out again:"};
  for (const std::string& pattern : patterns) {
    lines.push_back(windows ? "  Add-Content .gitattributes \"" + pattern + " text eol=lf\""
                            : "  echo '" + pattern + " text eol=lf' >> .gitattributes");
  }
  lines.emplace_back("  git add --renormalize .");
  for (const std::string& file : files) {
    if (windows) {
      std::string backslashed = file;
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      lines.push_back("  Remove-Item " + backslashed + "; git checkout -- " + file);
    } else {
      lines.push_back("  rm " + file + " && git checkout -- " + file);
    }
  }
  return lines;
}

std::vector<std::string> expand(const fs::path& dir, const std::vector<std::string>& entries) {
  const fs::path base = dir.lexically_normal();
  std::set<std::string> taken;
  auto offer = [&](const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    taken.insert(path.lexically_normal().lexically_relative(base).generic_string());
  };
  for (const std::string& entry : entries) {
    const fs::path path = (base / fs::path(entry).make_preferred()).lexically_normal();
    if (isPattern(entry)) {
      for (const fs::path& match : globMatches(path.string())) offer(match);
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      fs::directory_iterator it(path, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) offer(it->path());
    } else if (fs::exists(path, ec)) {
      offer(path);
    }
  }
  return {taken.begin(), taken.end()};
}

bool hasCRLF(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  auto buffer = std::make_unique<char[]>(kCRLFScanBytes);
  file.read(buffer.get(), static_cast<std::streamsize>(kCRLFScanBytes));
  std::string_view head(buffer.get(), static_cast<std::size_t>(file.gcount()));
  return head.find("\r\n") != std::string_view::npos;
}

}  // namespace vantle::check
