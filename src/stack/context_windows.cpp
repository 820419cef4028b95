#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "stack/context.h"
#include "stack/context_filter.h"
#include "text/wide.h"

// The Windows side of StageContext, on the same plan as the POSIX one: a
// hard link per admitted file (a copy where no link can be made), folders
// made to match, whatever the app no longer has removed. Links in the app
// folder (symbolic links, junctions) are left out: making one needs a
// privilege most developers lack, and Git for Windows checks links out as
// plain files unless told otherwise.

namespace vantle::stack {
namespace {

namespace fs = std::filesystem;

// Size, time and identity of a file, from its handle.
struct FileFacts {
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = false;
};

FileFacts factsOf(const fs::path& path) {
  FileFacts facts;
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return facts;
  facts.ok = ::GetFileInformationByHandle(h, &facts.info) != 0;
  ::CloseHandle(h);
  return facts;
}

bool sameFile(const FileFacts& a, const FileFacts& b) {
  return a.info.dwVolumeSerialNumber == b.info.dwVolumeSerialNumber && a.info.nFileIndexHigh == b.info.nFileIndexHigh &&
         a.info.nFileIndexLow == b.info.nFileIndexLow;
}

bool sameCopy(const FileFacts& a, const FileFacts& b) {
  return a.info.nFileSizeHigh == b.info.nFileSizeHigh && a.info.nFileSizeLow == b.info.nFileSizeLow &&
         ::CompareFileTime(&a.info.ftLastWriteTime, &b.info.ftLastWriteTime) == 0;
}

class Stager {
 public:
  Stager(const fs::path& app, const config::Config& c, StageMethod method)
      : app_(app), root_(".vantle/" + std::string(kStagedContext)), filter_(c), method_(method) {}

  Status run() {
    if (auto made = ensureFolder(root_); !made) return made;
    return mirror("");
  }

 private:
  fs::path at(const std::string& rel) const { return rel.empty() ? app_ : app_ / fs::path(rel); }

  // Error messages name paths as the user sees them, from the app folder.
  tl::unexpected<Error> fail(std::string_view op, const std::string& rel, DWORD code) const {
    return Fail(std::string(op) + " " + (rel.empty() ? std::string(".") : rel) + ": " + text::WindowsErrorText(code));
  }

  // The names in a folder of the app or of the stage, with their attributes.
  Result<std::vector<std::pair<std::string, DWORD>>> list(const std::string& rel) const {
    std::vector<std::pair<std::string, DWORD>> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((at(rel) / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return fail("read", rel, ::GetLastError());
    do {
      std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") entries.emplace_back(text::Narrow(name), found.dwFileAttributes);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
  }

  Status mirror(const std::string& rel) {
    const std::string into = rel.empty() ? root_ : root_ + "/" + rel;
    auto entries = list(rel);
    if (!entries) return Fail(entries.error());
    std::set<std::string> kept;
    for (const auto& [name, attributes] : *entries) {
      const std::string child = rel.empty() ? name : rel + "/" + name;
      if (child == root_ || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      const bool admit = filter_.Admits(child);
      Status placed;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!admit && !filter_.LeadsToAdmitted(child)) continue;
        placed = ensureFolder(into + "/" + name);
        if (placed) placed = mirror(child);
      } else if (admit) {
        placed = placeFile(child, into + "/" + name);
      } else {
        continue;
      }
      if (!placed) return placed;
      kept.insert(name);
    }
    return prune(into, kept);
  }

  Status prune(const std::string& into, const std::set<std::string>& kept) {
    auto entries = list(into);
    if (!entries) return Fail(entries.error());
    for (const auto& [name, attributes] : *entries) {
      if (kept.count(name) == 0) {
        if (auto removed = remove(into + "/" + name); !removed) return removed;
      }
    }
    return {};
  }

  // Removes a path of the stage; a link is removed itself, never followed.
  Status remove(const std::string& rel) {
    std::error_code ec;
    fs::remove_all(at(rel), ec);
    if (ec) return Fail("remove " + rel + ": " + ec.message());
    return {};
  }

  // A real folder at rel; a link or a file in its place is removed first.
  Status ensureFolder(const std::string& rel) {
    const fs::path path = at(rel);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
      if (auto removed = remove(rel); !removed) return removed;
    }
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail("create", rel, ::GetLastError());
    }
    return {};
  }

  Status placeFile(const std::string& from, const std::string& to) {
    const fs::path source = at(from), target = at(to);
    const FileFacts original = factsOf(source);
    if (!original.ok) return fail("read", from, ::GetLastError());
    const FileFacts present = factsOf(target);
    if (present.ok) {
      if (sameFile(present, original) || (sameCopy(present, original) && method_ == StageMethod::Copy)) return {};
      if (sameCopy(present, original) && present.info.dwVolumeSerialNumber != original.info.dwVolumeSerialNumber) {
        return {};
      }
      if (auto removed = remove(to); !removed) return removed;
    }
    if (method_ == StageMethod::HardLink && ::CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return {};
    // Another volume, or a file system without hard links: copy, which
    // keeps the time that tells the next staging the copy is current.
    if (!::CopyFileW(source.c_str(), target.c_str(), TRUE)) return fail("create", to, ::GetLastError());
    return {};
  }

  fs::path app_;
  std::string root_;  // the stage, from the app folder
  ContextFilter filter_;
  StageMethod method_;
};

}  // namespace

Result<fs::path> StageContext(const fs::path& app_dir, const config::Config& c, StageMethod method) {
  Stager stager(app_dir, c, method);
  if (auto staged = stager.run(); !staged) return Fail(staged.error());
  return app_dir / ".vantle" / std::string(kStagedContext);
}

}  // namespace vantle::stack
