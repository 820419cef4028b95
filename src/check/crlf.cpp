#include "check/crlf.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "check/crlf_glob.h"
#include "text/shell_quote.h"

namespace vantle::check {
namespace {

namespace fs = std::filesystem;

bool isPattern(std::string_view entry) { return entry.find_first_of("*?[") != std::string_view::npos; }

// A file name as a .gitattributes pattern that matches that file only: the
// characters the pattern syntax gives a meaning to are escaped, and white
// space (which would end the pattern) becomes a class matching it.
std::string attributesPattern(std::string_view file) {
  std::string out;
  for (char c : file) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      out += "[[:space:]]";
    } else if (std::string_view("\\*?[\"!#").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The file as git's pathspec: glob characters or a leading ":" would make
// git check out other files too, so such names are taken literally.
std::string pathspec(std::string_view file) {
  if (file.starts_with(':') || file.find_first_of("*?[\\") != std::string_view::npos) {
    return ":(literal)" + std::string(file);
  }
  return std::string(file);
}

// The line that adds a pattern to .gitattributes. echo would read the
// backslashes of an escaped pattern as escapes of its own in some shells.
std::string posixAttributesLine(const std::string& pattern) {
  const std::string word = text::ShellWord(pattern + " text eol=lf");
  if (pattern.find('\\') != std::string::npos) return "  printf '%s\\n' " + word + " >> .gitattributes";
  return "  echo " + word + " >> .gitattributes";
}

// The same for PowerShell: in double quotes as usual, in single quotes when
// the pattern holds what PowerShell expands inside double quotes.
std::string windowsAttributesLine(const std::string& pattern) {
  const std::string line = pattern + " text eol=lf";
  // $, the backtick and the straight and typographic double quotes.
  bool expands = line.find_first_of("$`\"") != std::string::npos;
  for (std::string_view quote : {"\u201C", "\u201D", "\u201E"}) expands |= line.find(quote) != std::string::npos;
  if (expands) return "  Add-Content .gitattributes " + text::PowerShellWord(line);
  return "  Add-Content .gitattributes \"" + line + "\"";
}

// Whether path, made relative to base, stays below it.
bool below(const fs::path& base, const fs::path& path) {
  const fs::path relative = path.lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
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
                fmt::format("{}", fmt::join(broken, ", ")) + ".";
  return {{"files.crlf", Status::Fail, std::move(title), crlfFix(env.GOOS, broken)}};
}

std::vector<std::string> crlfFix(std::string_view goos, const std::vector<std::string>& files) {
  std::set<std::string> patterns;
  for (const std::string& file : files) {
    patterns.insert(file.ends_with(".sh") ? std::string("*.sh") : attributesPattern(file));
  }
  const bool windows = goos == "windows";
  std::vector<std::string> lines = {"Fix: tell git to keep Unix line endings for them, then check them out again:"};
  for (const std::string& pattern : patterns) {
    lines.push_back(windows ? windowsAttributesLine(pattern) : posixAttributesLine(pattern));
  }
  lines.emplace_back("  git add --renormalize .");
  // These lines are made to be pasted: every name is quoted for its shell,
  // and neither rm nor Remove-Item may read a name as an option or a pattern.
  for (const std::string& file : files) {
    if (windows) {
      std::string backslashed = file;
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      const bool wildcard = backslashed.find_first_of("*?[]`") != std::string::npos;
      lines.push_back("  Remove-Item " + std::string(wildcard ? "-LiteralPath " : "") +
                      text::PowerShellWord(backslashed) + "; git checkout -- " + text::PowerShellWord(pathspec(file)));
    } else {
      const std::string removed = file.starts_with('-') ? "./" + file : file;
      lines.push_back("  rm " + text::ShellWord(removed) + " && git checkout -- " + text::ShellWord(pathspec(file)));
    }
  }
  return lines;
}

std::vector<std::string> expand(const fs::path& dir, const std::vector<std::string>& entries) {
  const fs::path base = dir.lexically_normal();
  std::error_code unresolved;
  const fs::path real_base = fs::weakly_canonical(base, unresolved);
  std::set<std::string> taken;
  // A file is taken only when it resolves inside the app folder: an entry
  // or a link must not make the scan read, or the fix remove, files elsewhere.
  auto offer = [&](const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    const fs::path real = fs::canonical(path, ec);
    if (ec || !below(real_base, real)) return;
    taken.insert(path.lexically_normal().lexically_relative(base).generic_string());
  };
  for (const std::string& entry : entries) {
    const fs::path relative = fs::path(entry).make_preferred();
    // Joined, never replacing the folder: an absolute entry names nothing
    // inside the app.
    if (entry.empty() || relative.has_root_path()) continue;
    const fs::path path = (base / relative).lexically_normal();
    if (!below(base, path)) continue;
    if (isPattern(entry)) {
      const fs::path inside = path.lexically_relative(base);
      for (const fs::path& match : globMatches(base, inside)) offer(match);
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
