#include "platform/executable.hpp"

namespace velunor::platform {

std::expected<std::filesystem::path, std::error_code> executable_path() {
  // The kernel's own link names the file even when the program was started through a link or
  // by a name looked up in PATH.
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return path;
}

}  // namespace velunor::platform
