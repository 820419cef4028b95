#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "engine/runner.h"
#include "io/env.h"
#include "text/quote.h"
#include "text/wide.h"

namespace vantle::engine {
namespace {

Error lookError(std::string_view name, std::string_view reason) {
  return Error("exec: " + text::Quote(name) + ": " + std::string(reason));
}

std::vector<std::wstring> split(const std::wstring& list) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(L';', start);
    std::wstring part = list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // cmd accepts a folder written in quotes, as installers sometimes leave it.
    if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') part = part.substr(1, part.size() - 2);
    if (!part.empty()) parts.push_back(part);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return parts;
}

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// The extensions that make a file a program, lower case with their dot.
std::vector<std::wstring> executableExtensions() {
  std::wstring list = L".com;.exe;.bat;.cmd";
  if (auto pathext = text::Widen(io::HostGetenv("PATHEXT")); pathext && !pathext->empty()) list = *pathext;
  std::vector<std::wstring> extensions;
  for (std::wstring& e : split(list)) {
    if (e.front() != L'.') e.insert(e.begin(), L'.');
    extensions.push_back(lower(e));
  }
  return extensions;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasExtension(const std::wstring& file, const std::vector<std::wstring>& extensions) {
  size_t dot = file.rfind(L'.');
  size_t separator = file.find_last_of(L"\\/");
  if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator)) return false;
  return std::find(extensions.begin(), extensions.end(), lower(file.substr(dot))) != extensions.end();
}

// The program that file names: itself when it has a program's extension,
// else the first of file plus each extension that exists.
std::optional<std::wstring> findExecutable(const std::wstring& file, const std::vector<std::wstring>& extensions) {
  if (hasExtension(file, extensions) && isFile(file)) return file;
  for (const std::wstring& e : extensions) {
    if (isFile(file + e)) return file + e;
  }
  return std::nullopt;
}

bool isAbsolute(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

}  // namespace

vantle::Result<std::string> ExecRunner::LookPath(std::string_view name) {
  auto file = text::Widen(name);
  if (!file) return Fail(lookError(name, file.error().message()));
  const auto extensions = executableExtensions();
  // A name with a separator or a drive is a path already; the search path
  // is not consulted, but the extensions are, as cmd does.
  if (file->find_first_of(L"\\/:") != std::wstring::npos) {
    if (auto found = findExecutable(*file, extensions)) return text::Narrow(*found);
    return Fail(lookError(name, "file does not exist"));
  }
  // cmd would look in the current folder first; like the POSIX lookup, a
  // program there is never run by its bare name.
  auto path = text::Widen(io::HostGetenv("PATH"));
  for (const std::wstring& dir : split(path ? *path : L"")) {
    std::wstring candidate = dir;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += *file;
    if (auto found = findExecutable(candidate, extensions)) {
      if (!isAbsolute(*found)) {
        return Fail(lookError(name, "cannot run executable found relative to current directory"));
      }
      return text::Narrow(*found);
    }
  }
  return Fail(lookError(name, "executable file not found in %PATH%"));
}

}  // namespace vantle::engine
