#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <memory>
#include <utility>

#include "platform/file.hpp"
#include "platform/posix/native.hpp"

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

// Copies from the current offsets to the end of `in`, inside the kernel where it can. `size`, the
// length the source had when opened, saves the call that would find its end; a file system that
// reports 0 for a file with content is read until a call finds nothing more.
std::error_code copy_contents(int in, int out, std::uint64_t size) {
  bool copied_any = false;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
    if (n > 0) {
      copied_any = true;
      copied += static_cast<std::uint64_t>(n);
      if (copied == size) return {};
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

}  // namespace

std::error_code copy_into(const Folder& dir, const fs::path& name, const fs::path& src) {
  // Not blocking on a fifo, which is refused right after.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!in) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  // Non-blocking means nothing for a regular file: no need to switch it off.
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  auto out = dir.create_pending(name);
  if (!out) return out.error();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (auto why = copy_contents(in.get(), NativeAccess::fd(out->file()), size)) return why;
  // A new name, the common case, needs no look at what is there.
  auto taken = out->commit_new();
  if (taken != std::errc::file_exists) return taken;
  // Onto itself (the same name, a second name, a name through a linked folder): nothing changes.
  struct stat there {};
  const int at = NativeAccess::fd(dir);
  if (::fstatat(at, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(there, st)) return {};
  return out->commit();
}

std::error_code copy_file_replacing(const fs::path& src, const fs::path& dest) {
  auto dir = Folder::open(dest.parent_path(), true);
  if (!dir) return dir.error();
  return copy_into(*dir, dest.filename(), src);
}

std::error_code move_into(const Folder& dir, const fs::path& name, const fs::path& src) {
  if (::renameat(AT_FDCWD, src.c_str(), NativeAccess::fd(dir), name.c_str()) == 0) return {};
  if (errno != EXDEV) return last_error();
  return copy_into(dir, name, src);
}

}  // namespace velunor::platform
