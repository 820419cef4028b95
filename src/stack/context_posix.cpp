#include "stack/context.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "stack/context_filter.h"

namespace vantle::stack {
namespace {

namespace fs = std::filesystem;

// The builder gets its own copy of what it may read because the classic
// builder (and Podman's, which Vantle drives as the classic one) ignores the
// recipe's filter and would put .vantle's passwords into a layer. Hard links
// make the copy cost a directory walk, not the app's size.

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A folder listing that is closed on every way out.
class Listing {
 public:
  explicit Listing(const std::string& path) : dir_(::opendir(path.c_str())) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  bool ok() const { return dir_ != nullptr; }
  // The next name other than . and .., or "" at the end.
  std::string next() {
    while (dirent* entry = ::readdir(dir_)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::string(name);
    }
    return "";
  }

 private:
  DIR* dir_;
};

bool sameTime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

class Stager {
 public:
  Stager(const fs::path& app, const config::Config& c, StageMethod method)
      : app_(app.string()), root_(".vantle/" + std::string(kStagedContext)), filter_(c), method_(method) {}

  Status run() {
    struct stat top {};
    if (::lstat(app_.c_str(), &top) != 0) return fail("read", "", errno);
    if (auto made = ensureFolder(root_, top.st_mode); !made) return made;
    return mirror("");
  }

 private:
  // The full path of rel, a path of the app folder or of the stage in it.
  // Joined as text: a path object per file would cost more than the stat.
  std::string at(const std::string& rel) const { return rel.empty() ? app_ : app_ + "/" + rel; }

  // Error messages name paths as the user sees them, from the app folder.
  tl::unexpected<Error> fail(std::string_view op, const std::string& rel, int errnum) const {
    return Fail(
        SystemFailure(std::string(op) + " " + (rel.empty() ? std::string(".") : rel) + ": " + ErrnoText(errnum), errnum));
  }

  // Makes one folder of the stage match the app folder rel, then each entry
  // in it; whatever the stage holds beyond that goes.
  Status mirror(const std::string& rel) {
    const std::string into = rel.empty() ? root_ : root_ + "/" + rel;
    std::set<std::string> kept;
    {
      Listing listing(at(rel));
      if (!listing.ok()) return fail("read", rel, errno);
      for (std::string name = listing.next(); !name.empty(); name = listing.next()) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        if (child == root_) continue;
        struct stat info {};
        if (::lstat(at(child).c_str(), &info) != 0) {
          if (errno == ENOENT) continue;  // gone while we looked
          return fail("read", child, errno);
        }
        const bool admit = filter_.Admits(child);
        Status placed;
        if (S_ISDIR(info.st_mode) && (admit || filter_.LeadsToAdmitted(child))) {
          placed = ensureFolder(into + "/" + name, info.st_mode);
          if (placed) placed = mirror(child);
        } else if (S_ISREG(info.st_mode) && admit) {
          placed = placeFile(child, into + "/" + name, info);
        } else if (S_ISLNK(info.st_mode) && admit) {
          placed = placeLink(child, into + "/" + name);
        } else {
          // Left out by the rules, or a socket, pipe or device that no image
          // can carry.
          continue;
        }
        if (!placed) return placed;
        kept.insert(name);
      }
    }
    return prune(into, kept);
  }

  Status prune(const std::string& into, const std::set<std::string>& kept) {
    std::vector<std::string> stale;
    {
      Listing listing(at(into));
      if (!listing.ok()) return fail("read", into, errno);
      for (std::string name = listing.next(); !name.empty(); name = listing.next()) {
        if (kept.count(name) == 0) stale.push_back(name);
      }
    }
    for (const std::string& name : stale) {
      if (auto removed = remove(into + "/" + name); !removed) return removed;
    }
    return {};
  }

  // Removes a path of the stage; a link is removed itself, never followed.
  Status remove(const std::string& rel) {
    std::error_code ec;
    fs::remove_all(at(rel), ec);
    if (ec) return fail("remove", rel, ec.value());
    return {};
  }

  // A real folder at rel with the mode of the app's; a link or a file in
  // its place is removed first, so nothing is ever written through a link.
  Status ensureFolder(const std::string& rel, mode_t mode) {
    const std::string path = at(rel);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      if (::unlink(path.c_str()) != 0) return fail("remove", rel, errno);
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail("create", rel, errno);
    if (::lstat(path.c_str(), &info) != 0) return fail("create", rel, errno);
    if (!S_ISDIR(info.st_mode)) return fail("create", rel, ENOTDIR);
    // The stage's folders must stay writable for the next staging.
    const mode_t wanted = (mode & 07777) | S_IRWXU;
    if ((info.st_mode & 07777) != wanted && ::chmod(path.c_str(), wanted) != 0) return fail("chmod", rel, errno);
    return {};
  }

  Status placeFile(const std::string& from, const std::string& to, const struct stat& info) {
    const std::string target = at(to);
    struct stat present {};
    if (::lstat(target.c_str(), &present) == 0) {
      const bool linked = present.st_ino == info.st_ino && present.st_dev == info.st_dev;
      const bool copied = S_ISREG(present.st_mode) && present.st_size == info.st_size && sameTime(present, info) &&
                          (present.st_mode & 07777) == (info.st_mode & 07777);
      if (linked || (copied && present.st_dev != info.st_dev) || (copied && method_ == StageMethod::Copy)) {
        return {};
      }
      if (auto removed = remove(to); !removed) return removed;
    }
    // linkat without AT_SYMLINK_FOLLOW links a link itself, should the file
    // have turned into one since it was looked at.
    if (method_ == StageMethod::HardLink &&
        ::linkat(AT_FDCWD, at(from).c_str(), AT_FDCWD, target.c_str(), 0) == 0) {
      return {};
    }
    // Another file system, a file of another user under protected hard
    // links, or a file system without hard links: copy.
    return copy(from, to, info);
  }

  Status copy(const std::string& from, const std::string& to, const struct stat& info) {
    Descriptor in(::open(at(from).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return fail("read", from, errno);
    const std::string target = at(to);
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return fail("create", to, errno);
    auto abandon = [&](std::string_view op, const std::string& rel, int errnum) {
      ::unlink(target.c_str());
      return fail(op, rel, errnum);
    };
    std::vector<char> buffer(1 << 18);
    for (;;) {
      ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return abandon("read", from, errno);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return abandon("write", to, errno);
        done += w;
      }
    }
    // Mode and time as the app's, so that the next staging recognises the
    // copy and the builder sees the same permissions.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::fchmod(out.get(), info.st_mode & 07777) != 0) return abandon("chmod", to, errno);
    if (::futimens(out.get(), times) != 0) return abandon("touch", to, errno);
    if (::close(out.release()) != 0) return abandon("write", to, errno);
    return {};
  }

  Status placeLink(const std::string& from, const std::string& to) {
    std::string value(4096, '\0');
    ssize_t n = ::readlink(at(from).c_str(), value.data(), value.size());
    if (n < 0) return fail("read", from, errno);
    value.resize(static_cast<size_t>(n));
    const std::string target = at(to);
    std::string present(4096, '\0');
    ssize_t m = ::readlink(target.c_str(), present.data(), present.size());
    if (m >= 0 && std::string_view(present.data(), static_cast<size_t>(m)) == value) return {};
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
      if (auto removed = remove(to); !removed) return removed;
    }
    if (::symlink(value.c_str(), target.c_str()) != 0) return fail("link", to, errno);
    return {};
  }

  std::string app_;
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
