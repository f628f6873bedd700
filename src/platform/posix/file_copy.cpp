#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <memory>
#include <utility>

namespace velunor::platform {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports the result: some file systems report a failed write only here.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// The kernel refuses to copy between these two files, but reading and writing works.
bool kernel_copy_refused(int e) { return e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP; }

std::error_code copy_through_buffer(int in, int out) {
  constexpr std::size_t SIZE = 256 << 10;
  // One buffer per thread, never zeroed: a fresh one per file cost more than the copy itself.
  thread_local const std::unique_ptr<char[]> buf(new char[SIZE]);
  for (;;) {
    const ssize_t n = ::read(in, buf.get(), SIZE);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += w;
    }
  }
}

// Copies from the current offsets to the end of `in`, inside the kernel where it can.
std::error_code copy_contents(int in, int out) {
  bool copied_any = false;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (n == 0) {
      // Nothing at all may also mean a file system that reports no sizes; the loop tells.
      if (copied_any) return {};
      break;
    }
    if (errno == EINTR) continue;
    if (!kernel_copy_refused(errno)) return last_error();
    break;
  }
  return copy_through_buffer(in, out);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` names the file `src` describes; false when it names nothing or cannot be asked.
bool names_file(const fs::path& path, const struct stat& src) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && same_file(st, src);
}

// Creates the temporary file, exclusively: a leftover of an interrupted copy is removed first
// (unless it is the source itself), and missing folders above it are made.
std::expected<Fd, std::error_code> open_temp(const fs::path& tmp, const struct stat& src) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0;; ++attempt) {
    Fd out(::open(tmp.c_str(), FLAGS, 0666));
    if (out) return out;
    if (attempt == 2) return std::unexpected(last_error());
    if (errno == ENOENT && tmp.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(tmp.parent_path(), ec);
      if (ec) return std::unexpected(ec);
    } else if (errno == EEXIST) {
      struct stat st {};
      if (::lstat(tmp.c_str(), &st) == 0 && same_file(st, src)) return std::unexpected(last_error());
      if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    } else {
      return std::unexpected(last_error());
    }
  }
}

// Moves the complete temporary file to `dest`. A new name needs no check; an existing one is
// replaced unless it turns out to be the source itself (reached through a linked folder).
std::error_code move_into_place(const fs::path& tmp, const fs::path& dest, const struct stat& src) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: a file system that cannot rename without replacing.
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return last_error();
  if (names_file(dest, src)) {
    ::unlink(tmp.c_str());
    return {};
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code copy_file_replacing(const fs::path& src, const fs::path& dest, const fs::path& tmp) {
  // Not blocking on a fifo, which is refused right after.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  if (::fcntl(in.get(), F_SETFL, 0) != 0) return last_error();
  // Onto itself: by the same name, or by a second name (only then does the source have several).
  if ((src == dest || st.st_nlink > 1) && names_file(dest, st)) return {};
  // The old file stays untouched until the new one is complete beside it.
  auto opened = open_temp(tmp, st);
  if (!opened) return opened.error();
  Fd out = std::move(*opened);
  auto give_up = [&](std::error_code why) {
    if (out) out.close();
    ::unlink(tmp.c_str());
    return why;
  };
  if (auto why = copy_contents(in.get(), out.get())) return give_up(why);
  if (out.close() != 0) return give_up(last_error());
  if (auto why = move_into_place(tmp, dest, st)) return give_up(why);
  return {};
}

}  // namespace velunor::platform
