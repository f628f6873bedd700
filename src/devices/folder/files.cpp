#include "devices/folder/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "devices/folder/paths.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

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

// Opens `dest` for writing, emptied, unless it is the source itself: then absent. A new file is
// the common case and needs no check; missing folders above it are made.
std::expected<std::optional<Fd>, std::error_code> open_dest(const fs::path& dest, const struct stat& src) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
  Fd out(::open(dest.c_str(), FLAGS | O_EXCL, 0666));
  if (!out && errno == ENOENT && dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    out.reset(::open(dest.c_str(), FLAGS | O_EXCL, 0666));
  }
  if (out) return std::optional<Fd>(std::move(out));
  if (errno != EEXIST) return std::unexpected(last_error());
  // Not blocking on a fifo that stands in the way; truncating refuses it below.
  out.reset(::open(dest.c_str(), FLAGS | O_NONBLOCK, 0666));
  if (!out) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return std::unexpected(last_error());
  // Emptying the source itself would destroy it.
  if (st.st_dev == src.st_dev && st.st_ino == src.st_ino) return std::optional<Fd>();
  if (::fcntl(out.get(), F_SETFL, 0) != 0 || ::ftruncate(out.get(), 0) != 0) return std::unexpected(last_error());
  return std::optional<Fd>(std::move(out));
}

}  // namespace

model::Result<void> write_replacing(const fs::path& dest, std::string_view bytes) {
  fs::path tmp = dest;
  tmp.replace_extension("teil");
  std::error_code ec;
  errno = 0;
  std::FILE* raw = std::fopen(tmp.c_str(), "wb");
  if (!raw) return std::unexpected(io_error(last_error()));
  File f(raw);
  auto give_up = [&](std::error_code why) {
    f.reset();
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(io_error(why));
  };
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return give_up(last_error());
  errno = 0;
  if (std::fflush(f.get()) != 0) return give_up(last_error());
  errno = 0;
  if (std::fclose(f.release()) != 0) return give_up(last_error());
  fs::rename(tmp, dest, ec);
  if (ec) return give_up(ec);
  return {};
}

model::Result<void> copy_file_clean(const fs::path& src, const fs::path& dest) {
  // Own loop rather than std::filesystem::copy_file: its fallback path reports a full disk as a
  // plain input/output error, and the user must learn that space ran out.
  auto failed = [](std::error_code why) { return std::unexpected(io_error(why)); };
  // Not blocking on a fifo, which is refused right after.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return failed(last_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return failed(last_error());
  if (!S_ISREG(st.st_mode)) return failed(std::make_error_code(std::errc::not_supported));
  if (::fcntl(in.get(), F_SETFL, 0) != 0) return failed(last_error());
  auto opened = open_dest(dest, st);
  if (!opened) return failed(opened.error());
  if (!*opened) return {};
  Fd out = std::move(**opened);
  // From here on the destination is emptied: on any failure its cut-off rest is removed, since it
  // would later pass for the real file.
  auto give_up = [&](std::error_code why) {
    if (out) out.close();
    ::unlink(dest.c_str());
    return failed(why);
  };
  if (auto why = copy_contents(in.get(), out.get())) return give_up(why);
  if (out.close() != 0) return give_up(last_error());
  return {};
}

model::Result<std::string> read_bytes(const fs::path& path) {
  errno = 0;
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  if (!raw) return std::unexpected(io_error(last_error()));
  File f(raw);
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) return std::unexpected(io_error(last_error()));
  return out;
}

}  // namespace velunor::devices::folder
