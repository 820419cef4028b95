#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>

#include "stack/files.h"
#include "stack/files_platform.h"
#include "text/wide.h"

// The Windows side of files.h: wide calls only, and no C run-time text mode
// anywhere, so the files are the same bytes as on Linux (a CR LF would break
// the scripts and configuration the Linux containers read).

namespace vantle::stack {
namespace {

namespace fs = std::filesystem;

Error FileError(std::string_view op, const fs::path& path, DWORD code) {
  return Error(std::string(op) + " " + path.string() + ": " + text::WindowsErrorText(code));
}

// What stands at path, links not followed: no file, a link (a symbolic
// link or a junction), a folder, or another file.
enum class Entry { kNone, kLink, kFolder, kFile, kUnknown };

Entry entryAt(const fs::path& path, DWORD* error = nullptr) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    if (error != nullptr) *error = code;
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Entry::kNone : Entry::kUnknown;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Entry::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Entry::kFolder;
  return Entry::kFile;
}

// Closes a handle and removes a temporary file unless told to keep it.
class TempFile {
 public:
  TempFile(HANDLE h, fs::path path) : h_(h), path_(std::move(path)) {}
  ~TempFile() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  HANDLE handle() const { return h_; }
  const fs::path& path() const { return path_; }
  bool Close() {
    bool closed = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }
  void Keep() { path_.clear(); }

 private:
  HANDLE h_;
  fs::path path_;
};

// A security descriptor that lets the current user, and nobody else, at the
// file: what 0600 means on Windows. Empty when it cannot be had (the file
// then keeps what its folder hands down).
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    wchar_t* sid = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      // Protected: nothing is inherited from the folder; full access for the user.
      std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
      ::LocalFree(sid);
    }
    ::CloseHandle(token);
  }
  ~OwnerOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// A new file beside path; with owner_only, readable by the current user alone.
Result<std::unique_ptr<TempFile>> CreateBeside(const fs::path& path, bool owner_only) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // CREATE_NEW makes a clash harmless, so a cheap generator seeded once does.
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  OwnerOnly security;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, owner_only ? security.get() : nullptr, FALSE};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = path;
    std::string suffix = ".tmp-";
    for (int i = 0; i < 6; ++i) suffix += kLetters[pick(random)];
    name += suffix;
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_unique<TempFile>(h, name);
    if (::GetLastError() != ERROR_FILE_EXISTS) return Fail(FileError("create", path, ::GetLastError()));
  }
  return Fail(FileError("create", path, ERROR_FILE_EXISTS));
}

// Whether the regular file at path holds exactly data.
bool SameContent(const fs::path& path, std::string_view data) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string buffer(data.size() + 1, '\0');
  size_t got = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &n, nullptr) || n == 0) break;
    got += n;
    if (got == buffer.size()) break;
  }
  ::CloseHandle(h);
  return got == data.size() && std::string_view(buffer.data(), got) == data;
}

Status WriteAll(HANDLE h, const fs::path& path, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return Fail(FileError("write", path, ::GetLastError()));
    data.remove_prefix(n);
  }
  return {};
}

}  // namespace

Status WriteReplacing(const fs::path& path, std::string_view data, fs::perms mode, OldBits old_bits) {
  const bool regular = entryAt(path) == Entry::kFile;
  if (regular && old_bits == OldBits::kKeep) {
    // An unchanged file is left alone, as on every system.
    std::error_code ec;
    if (fs::file_size(path, ec) == data.size() && !ec && SameContent(path, data)) return {};
  }
  // Windows has no mode bits beside read-only; a secret (no bits for group
  // or others) is made the current user's alone instead.
  const bool owner_only = (static_cast<unsigned>(mode) & 077) == 0;
  auto created = CreateBeside(path, owner_only);
  if (!created) return Fail(created.error());
  TempFile& file = **created;
  if (auto written = WriteAll(file.handle(), path, data); !written) return written;
  if (!file.Close()) return Fail(FileError("write", path, ::GetLastError()));
  // A link at path is replaced itself, never written through.
  if (!::MoveFileExW(file.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail(FileError("rename", path, ::GetLastError()));
  }
  file.Keep();
  return {};
}

Status RealFolderOrMissing(const fs::path& vantle) {
  DWORD code = 0;
  const std::string why = std::string(kRealFolderOnly);
  switch (entryAt(vantle, &code)) {
    case Entry::kNone: return {};
    case Entry::kFolder: return {};
    case Entry::kLink: return Fail(ForeignEntry(".vantle is a symbolic link; " + why));
    case Entry::kFile: return Fail(ForeignEntry(".vantle is not a folder; " + why));
    case Entry::kUnknown: break;
  }
  return Fail(FileError("stat", vantle, code));
}

Status MakeFolder(const fs::path& dir) {
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(FileError("mkdir", dir, ::GetLastError()));
  }
  return {};
}

Status MakeDirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    // A drive ("C:") or the root folder exists already.
    if (!current.has_relative_path()) continue;
    if (auto made = MakeFolder(current); !made) return made;
  }
  return CheckFolder(dir);
}

Status CheckFolder(const fs::path& dir) {
  DWORD code = 0;
  switch (entryAt(dir, &code)) {
    case Entry::kNone: return {};
    case Entry::kFolder: return {};
    case Entry::kLink:
      return Fail(ForeignEntry(dir.string() + " is a symbolic link; " + std::string(kRealFolderOnly)));
    case Entry::kFile: return Fail(ForeignEntry("mkdir " + dir.string() + ": " + ErrnoText(ENOTDIR)));
    case Entry::kUnknown: break;
  }
  return Fail(FileError("stat", dir, code));
}

}  // namespace vantle::stack
