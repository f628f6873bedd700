#include "devices/folder/files.hpp"

#include "devices/folder/paths.hpp"
#include "platform/file.hpp"
#include "platform/file_copy.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;

model::Result<void> write_replacing(const fs::path& dest, std::string_view bytes) {
  if (auto why = platform::write_replacing(dest, bytes)) return std::unexpected(io_error(why));
  return {};
}

model::Result<void> copy_file_clean(const fs::path& src, const fs::path& dest) {
  // Own copy rather than std::filesystem::copy_file: its fallback path reports a full disk as a
  // plain input/output error, and the user must learn that space ran out.
  if (auto why = platform::copy_file_replacing(src, dest)) return std::unexpected(io_error(why));
  return {};
}

model::Result<std::string> read_bytes(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(io_error(bytes.error()));
  return std::move(*bytes);
}

}  // namespace velunor::devices::folder
