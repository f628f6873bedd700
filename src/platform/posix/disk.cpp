#include "platform/disk.hpp"

#include <cerrno>
#include <sys/statvfs.h>

namespace velunor::platform {

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail: blocks available to unprivileged users, as Windows reports free space for the caller.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool is_disk_full(const std::error_code& ec) {
  if (!ec) return false;
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return false;
  return ec.value() == ENOSPC || ec.value() == EDQUOT;
}

}  // namespace velunor::platform
