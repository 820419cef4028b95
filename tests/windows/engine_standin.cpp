// A scripted engine command for end-to-end runs without an engine: built as
// docker (docker.exe on Windows) into a folder that also holds its script,
// engine.rules. It answers its command line from the first rule that
// matches and appends the command line to engine.calls.
//
// engine.rules, one rule a line (blank lines and lines starting with # are
// skipped), fields separated by a tab:
//
//   PATTERN <tab> EXIT CODE <tab> FILE WITH THE STANDARD OUTPUT (or -)
//
// PATTERN is the command line after the program's name, arguments joined
// by single blanks; a final * matches any rest. A command line no rule
// matches exits with 1 and says so on standard error. Plain C++ only, so the
// same program serves the Linux build whose output is compared.

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

bool matches(const std::string& pattern, const std::string& line) {
  if (!pattern.empty() && pattern.back() == '*') return line.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return pattern == line;
}

// The folder of this program (argv[0] is only the name it was called by).
fs::path ownFolder() {
#if defined(_WIN32)
  wchar_t self[4096];
  DWORD n = ::GetModuleFileNameW(nullptr, self, 4096);
  return fs::path(std::wstring(self, n)).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The real engine writes bare line feeds; the C run-time's text mode would not.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const fs::path folder = ownFolder();
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  // One write per call: detection starts several at once.
  std::ofstream(folder / "engine.calls", std::ios::app | std::ios::binary) << line + "\n" << std::flush;

  std::ifstream rules(folder / "engine.rules", std::ios::binary);
  for (std::string rule; std::getline(rules, rule);) {
    if (!rule.empty() && rule.back() == '\r') rule.pop_back();
    if (rule.empty() || rule[0] == '#') continue;
    auto fields = split(rule, '\t');
    if (fields.size() != 3 || !matches(fields[0], line)) continue;
    if (fields[2] != "-") {
      std::ifstream out(folder / fs::u8path(fields[2]), std::ios::binary);
      std::cout << out.rdbuf();
    }
    return std::stoi(fields[1]);
  }
  std::cerr << "engine stand-in: no rule for: " << line << "\n";
  return 1;
}
