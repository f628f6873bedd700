#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const auto why = last_error();
    ::close(fd);
    return std::unexpected(why);
  }
  File f;
  f.native_ = std::make_unique<Native>(Native{fd});
  return f;
}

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

std::error_code File::write(const void* data, std::size_t size) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  const auto* at = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(native_->fd, at + done, size - done);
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

std::error_code write_replacing(const fs::path& dest, std::string_view bytes) {
  const fs::path tmp = temp_beside(dest);
  auto f = create_beside(dest);
  if (!f) return f.error();
  auto give_up = [&](std::error_code why) {
    f->close();
    ::unlink(tmp.c_str());
    return why;
  };
  if (auto why = f->write(bytes)) return give_up(why);
  if (auto why = f->close()) return give_up(why);
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return give_up(last_error());
  return {};
}

}  // namespace velunor::platform
