/*
 * Replaces a file by writing the bytes under a temporary name and renaming that over the
 * destination, which therefore holds the old content or the new, never a part.
 */
#include "platform/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velunor::platform {

namespace {

std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::error_code write_file_replacing(const std::filesystem::path& dest, std::string_view bytes,
                                     const std::filesystem::path& temp) {
  // A leftover under this name would make the O_EXCL open below fail.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return last_error();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return last_error();
  std::error_code why = write_all(fd, bytes);
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0 && !why) why = last_error();
  // rename does not cross file systems, so `temp` must lie on the same one as `dest`.
  if (!why && ::rename(temp.c_str(), dest.c_str()) != 0) why = last_error();
  if (why) ::unlink(temp.c_str());
  return why;
}

}  // namespace velunor::platform
