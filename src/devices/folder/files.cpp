#include "devices/folder/files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "devices/folder/paths.hpp"
#include "platform/file_copy.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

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
  // Own copy rather than std::filesystem::copy_file: its fallback path reports a full disk as a
  // plain input/output error, and the user must learn that space ran out.
  if (auto why = platform::copy_file_replacing(src, dest, temp_beside(dest))) return std::unexpected(io_error(why));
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
