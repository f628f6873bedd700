#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "platform/env.hpp"
#include "platform/posix/native.hpp"

namespace velunor::platform {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

int flags_for(OpenMode mode) {
  // Non-blocking only for the open itself, so that a named pipe in a file's place cannot hang it.
  constexpr int COMMON = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::Read: return O_RDONLY | COMMON;
    case OpenMode::Write: return O_WRONLY | O_CREAT | O_TRUNC | COMMON;
    case OpenMode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL | COMMON;
    case OpenMode::Append: return O_WRONLY | O_CREAT | O_APPEND | COMMON;
  }
  return O_RDONLY | COMMON;
}

}  // namespace

struct File::Native {
  int fd = -1;
};

File::File() = default;
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::move(other.native_);
  }
  return *this;
}
File::~File() { close(); }

std::expected<File, std::error_code> File::open(const fs::path& path, OpenMode mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags_for(mode), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // Blocking again for what is no regular file; a regular file ignores the flag, so for the
  // common case one query replaces the two that clearing it costs (per stored file, they were a
  // fifth of a protected backup's system calls).
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    const auto why = last_error();
    ::close(fd);
    return std::unexpected(why);
  }
  File f;
  f.native_ = std::make_unique<Native>(Native{fd});
  return f;
}

int NativeAccess::fd(const File& f) { return f.native_ ? f.native_->fd : -1; }

bool File::is_open() const { return native_ && native_->fd >= 0; }

std::expected<std::size_t, std::error_code> File::read(void* buf, std::size_t size) {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto* at = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(native_->fd, at + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::size_t, std::error_code> File::read_some(void* buf, std::size_t size) {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  for (;;) {
    const ssize_t n = ::read(native_->fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::error_code File::write(const void* data, std::size_t size) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  // In pieces of at most 256 KiB: a single write of a megabyte or more into a new file was three
  // to five times slower here than the same bytes in such pieces (the page cache then builds
  // large blocks, which the system clears and places slowly), and slower than a plain copy.
  constexpr std::size_t PIECE = 256 << 10;
  const auto* at = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(native_->fd, at + done, std::min(size - done, PIECE));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code File::seek(std::uint64_t offset) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::make_error_code(std::errc::invalid_argument);
  if (::lseek(native_->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

std::expected<std::uint64_t, std::error_code> File::size() const {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  struct stat st {};
  if (::fstat(native_->fd, &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::error_code File::close() {
  if (!is_open()) return {};
  const int fd = std::exchange(native_->fd, -1);
  native_.reset();
  // Not retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  auto f = File::open(path, OpenMode::Read);
  if (!f) return std::unexpected(f.error());
  std::string out;
  // The size is a hint only: files of /proc report 0, and a file may grow while it is read.
  if (auto n = f->size(); n && *n < (std::uint64_t{1} << 32)) out.reserve(static_cast<std::size_t>(*n));
  char buf[65536];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    out.append(buf, *n);
    if (*n < sizeof buf) break;
  }
  return out;
}

fs::path temp_beside(const fs::path& dest) {
  constexpr std::size_t NAME_MAX_BYTES = 255;
  const std::string ext(TEMP_EXTENSION);
  std::string stem = dest.extension() == TEMP_EXTENSION ? dest.filename().native() : dest.stem().native();
  if (stem.size() + ext.size() > NAME_MAX_BYTES) stem.resize(NAME_MAX_BYTES - ext.size());
  return dest.parent_path() / (stem + ext);
}

std::expected<File, std::error_code> create_beside(const fs::path& dest) {
  const fs::path tmp = temp_beside(dest);
  auto f = File::open(tmp, OpenMode::CreateNew);
  if (f || f.error() != std::errc::file_exists) return f;
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return File::open(tmp, OpenMode::CreateNew);
}

std::string unique_temp_name(const fs::path& name, std::uint64_t writer) {
  constexpr std::size_t NAME_MAX_BYTES = 255;
  const std::string tail = fmt::format(".{}-{}{}", process_id(), writer, TEMP_EXTENSION);
  std::string stem = name.extension() == TEMP_EXTENSION ? name.filename().native() : name.stem().native();
  if (stem.empty()) stem = name.filename().native();
  if (stem.size() + tail.size() > NAME_MAX_BYTES) stem.resize(NAME_MAX_BYTES - tail.size());
  return stem + tail;
}

bool is_refused_entry(const std::error_code& ec) {
  return ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_supported ||
         ec == std::errc::file_too_large;
}

namespace {

// Writers of this process, numbered for their temporary names.
std::uint64_t next_writer() {
  static std::atomic<std::uint64_t> count{0};
  return ++count;
}

// Whether a name is one part of a path below a folder, not a way out of it or a new root.
bool is_one_part(const fs::path& name) {
  const auto& n = name.native();
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

std::error_code invalid() { return std::make_error_code(std::errc::invalid_argument); }

int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the folder `name` below `dir` without following a link. Linux names a link there "not a
// folder"; it is told apart, so that a planted link reads as one.
int open_sub(int dir, const char* name) {
  const int fd = open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

// Whether unnamed files can later be given a name through /proc (Linux's O_TMPFILE and linkat).
bool can_link_unnamed() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok;
}

// An unnamed file system refuses unnamed files with one of these; a named temporary file serves.
bool unnamed_refused(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOENT; }

}  // namespace

struct Folder::Native {
  int fd = -1;
  fs::path path;
  ~Native() {
    if (fd >= 0) ::close(fd);
  }
};

Folder::Folder() = default;

std::expected<Folder, std::error_code> Folder::open(const fs::path& path, bool create) {
  const fs::path at = path.empty() ? fs::path(".") : path;
  if (create) {
    std::error_code ec;
    fs::create_directories(at, ec);
    if (ec) return std::unexpected(ec);
  }
  const int fd = open_at(AT_FDCWD, at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  Folder f;
  f.native_ = std::make_shared<Native>();
  f.native_->fd = fd;
  f.native_->path = path;
  return f;
}

int NativeAccess::fd(const Folder& d) { return d.native_ ? d.native_->fd : -1; }

const fs::path& Folder::path() const {
  static const fs::path none;
  return native_ ? native_->path : none;
}

std::expected<Folder, std::error_code> Folder::sub(const fs::path& rel, bool create) const {
  if (!native_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (rel.has_root_path()) return std::unexpected(invalid());
  auto cur = native_;
  for (const auto& part : rel) {
    if (part.empty()) continue;  // a trailing separator
    if (!is_one_part(part)) return std::unexpected(invalid());
    int fd = open_sub(cur->fd, part.c_str());
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur->fd, part.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
      fd = open_sub(cur->fd, part.c_str());
    }
    if (fd < 0) return std::unexpected(last_error());
    auto next = std::make_shared<Native>();
    next->fd = fd;
    next->path = cur->path / part;
    cur = std::move(next);
  }
  Folder f;
  f.native_ = std::move(cur);
  return f;
}

namespace {

constexpr int READ_REGULAR = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Keeps a file opened without blocking only when it is a regular file. The flag is left set: a
// regular file ignores it, and clearing it cost two calls for every stored file read.
std::expected<File, std::error_code> regular_only(File f, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
  return f;
}

}  // namespace

std::expected<File, std::error_code> File::open_regular(const fs::path& path) {
  // Non-blocking for the open: a named pipe in the file's place must not hang it.
  const int fd = open_at(AT_FDCWD, path.c_str(), READ_REGULAR);
  if (fd < 0) return std::unexpected(last_error());
  File f;
  f.native_ = std::make_unique<File::Native>(File::Native{fd});
  return regular_only(std::move(f), fd);
}

std::expected<File, std::error_code> Folder::open_regular(const fs::path& name) const {
  if (!native_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (!is_one_part(name)) return std::unexpected(invalid());
  const int fd = open_at(native_->fd, name.c_str(), READ_REGULAR);
  if (fd < 0) return std::unexpected(last_error());
  File f;
  f.native_ = std::make_unique<File::Native>(File::Native{fd});
  return regular_only(std::move(f), fd);
}

std::expected<std::string, std::error_code> Folder::read_regular(const fs::path& name, std::uint64_t limit) const {
  auto f = open_regular(name);
  if (!f) return std::unexpected(f.error());
  auto size = f->size();
  if (!size) return std::unexpected(size.error());
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  if (*size > limit) return std::unexpected(too_large);
  std::string out;
  out.reserve(static_cast<std::size_t>(*size));
  char buf[65536];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    // A file may grow while it is read.
    if (*n > limit - out.size()) return std::unexpected(too_large);
    out.append(buf, *n);
    if (*n < sizeof buf) break;
  }
  return out;
}

std::error_code Folder::remove(const fs::path& name) const {
  if (!native_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!is_one_part(name)) return invalid();
  if (::unlinkat(native_->fd, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  return {};
}

struct PendingFile::Native {
  std::shared_ptr<Folder::Native> dir;
  std::string name;
  File file;
  int link = -1;     // an unnamed file: a second handle by which it gets its name once `file` is closed
  std::string temp;  // else: the temporary name it has until then
  ~Native() {
    if (link >= 0) ::close(link);
    file.close();
    if (!temp.empty()) ::unlinkat(dir->fd, temp.c_str(), 0);
  }
};

PendingFile::PendingFile() = default;
PendingFile::PendingFile(PendingFile&& other) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&& other) noexcept = default;
PendingFile::~PendingFile() = default;

File& PendingFile::file() {
  static thread_local File none;
  return native_ ? native_->file : none;
}

std::expected<PendingFile, std::error_code> Folder::create_pending(const fs::path& name) const {
  if (!native_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (!is_one_part(name)) return std::unexpected(invalid());
  auto n = std::make_unique<PendingFile::Native>();
  n->dir = native_;
  n->name = name.native();
  int fd = -1;
  if (can_link_unnamed()) {
    fd = open_at(native_->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && !unnamed_refused(errno)) return std::unexpected(last_error());
    if (fd >= 0) {
      n->link = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (n->link < 0) {
        const auto why = last_error();
        ::close(fd);
        return std::unexpected(why);
      }
    }
  }
  if (fd < 0) {
    // Exclusive and without following: neither a leftover nor a planted link is written through.
    for (int attempt = 0; fd < 0; ++attempt) {
      std::string temp = unique_temp_name(name, next_writer());
      fd = open_at(native_->fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0) n->temp = std::move(temp);
      else if (errno != EEXIST || attempt == 100) return std::unexpected(last_error());
    }
  }
  n->file.native_ = std::make_unique<File::Native>(File::Native{fd});
  PendingFile p;
  p.native_ = std::move(n);
  return p;
}

std::error_code PendingFile::commit_new() {
  if (!native_) return std::make_error_code(std::errc::bad_file_descriptor);
  auto& n = *native_;
  auto done = [&](std::error_code why) {
    native_.reset();  // its destructor removes what is left of the file
    return why;
  };
  if (auto why = n.file.close()) return done(why);
  const int dir = n.dir->fd;
  if (n.link >= 0) {
    const std::string self = fmt::format("/proc/self/fd/{}", n.link);
    if (::linkat(AT_FDCWD, self.c_str(), dir, n.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return done({});
    if (errno == EEXIST) return last_error();
    return done(last_error());
  }
  if (::renameat2(dir, n.temp.c_str(), dir, n.name.c_str(), RENAME_NOREPLACE) == 0) {
    n.temp.clear();
    return done({});
  }
  if (errno == EEXIST) return last_error();
  if (errno != EINVAL && errno != ENOSYS) return done(last_error());
  // A file system without the exclusive rename: looked at first, which a second writer can race.
  struct stat st {};
  if (::fstatat(dir, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::make_error_code(std::errc::file_exists);
  }
  if (::renameat(dir, n.temp.c_str(), dir, n.name.c_str()) != 0) return done(last_error());
  n.temp.clear();
  return done({});
}

std::error_code PendingFile::commit(bool keep_failed) {
  if (!native_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (auto why = commit_new(); why != std::errc::file_exists) return why;
  auto n = std::move(native_);  // empty afterwards, whatever happens; its destructor cleans up
  const int dir = n->dir->fd;
  if (n->link >= 0) {
    // The name is taken: a temporary name of our own first, then renamed over it in one step.
    const std::string self = fmt::format("/proc/self/fd/{}", n->link);
    for (int attempt = 0;; ++attempt) {
      std::string temp = unique_temp_name(n->name, next_writer());
      if (::linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        n->temp = std::move(temp);
        break;
      }
      if (errno != EEXIST || attempt == 100) return last_error();
    }
  }
  if (::renameat(dir, n->temp.c_str(), dir, n->name.c_str()) != 0) {
    const auto why = last_error();
    if (keep_failed) n->temp.clear();
    return why;
  }
  n->temp.clear();
  return {};
}

std::error_code Folder::write_replacing(const fs::path& name, std::string_view bytes) const {
  auto p = create_pending(name);
  if (!p) return p.error();
  if (auto why = p->file().write(bytes)) return why;
  return p->commit();
}

std::error_code write_replacing(const fs::path& dest, std::string_view bytes) {
  auto dir = Folder::open(dest.parent_path());
  if (!dir) return dir.error();
  return dir->write_replacing(dest.filename(), bytes);
}

}  // namespace velunor::platform
