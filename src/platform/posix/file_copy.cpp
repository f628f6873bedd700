#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <utility>

#include "platform/file.hpp"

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

// Creates `path` exclusively; missing folders above it are made. With `replace_leftover`, a file
// already there (an interrupted copy's temporary file) is removed first unless it is the source.
std::expected<Fd, std::error_code> open_exclusive(const fs::path& path, const struct stat& src, bool replace_leftover) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0;; ++attempt) {
    Fd out(::open(path.c_str(), FLAGS, 0666));
    if (out) return out;
    if (attempt == 2) return std::unexpected(last_error());
    if (errno == ENOENT && path.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec) return std::unexpected(ec);
    } else if (errno == EEXIST && replace_leftover) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && same_file(st, src)) return std::unexpected(last_error());
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    } else {
      return std::unexpected(last_error());
    }
  }
}

// Copies into `out`, the file `written`, and renames it to `rename_to` when given; on any failure
// `written` is removed.
std::error_code fill(Fd& in, Fd out, const fs::path& written, const fs::path* rename_to) {
  auto give_up = [&](std::error_code why) {
    if (out) out.close();
    ::unlink(written.c_str());
    return why;
  };
  if (auto why = copy_contents(in.get(), out.get())) return give_up(why);
  if (out.close() != 0) return give_up(last_error());
  if (rename_to && ::rename(written.c_str(), rename_to->c_str()) != 0) return give_up(last_error());
  return {};
}

}  // namespace

std::error_code copy_file_replacing(const fs::path& src, const fs::path& dest) {
  // Not blocking on a fifo, which is refused right after.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  if (::fcntl(in.get(), F_SETFL, 0) != 0) return last_error();
  // A new name, the common case, needs no check and no rename: there is nothing to keep, and a
  // failed copy removes it again. A rename per file would cost a third of the small-file speed.
  auto fresh = open_exclusive(dest, st, false);
  if (fresh) return fill(in, std::move(*fresh), dest, nullptr);
  if (fresh.error() != std::errc::file_exists) return fresh.error();
  // Onto itself (the same name, a second name, a name through a linked folder): nothing to do.
  if (names_file(dest, st)) return {};
  // The old file stays untouched until the new one is complete beside it.
  const fs::path tmp = temp_beside(dest);
  auto opened = open_exclusive(tmp, st, true);
  if (!opened) return opened.error();
  return fill(in, std::move(*opened), tmp, &dest);
}

}  // namespace velunor::platform
