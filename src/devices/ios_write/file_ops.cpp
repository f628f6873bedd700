#include "devices/ios_write/file_ops.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include "crypto/keys.hpp"
#include "platform/disk.hpp"
#include "platform/file_copy.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::ios_write {
namespace fs = std::filesystem;
using model::Result;

namespace {

std::error_code last_error() { return {errno ? errno : EIO, std::generic_category()}; }

std::string path_text(const fs::path& p) { return platform::lossy_utf8(p.native()); }

using Md = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

}  // namespace

Result<void> copy_over(const fs::path& src, const fs::path& dest) {
  if (auto why = platform::copy_file_replacing(src, dest, with_suffix(dest, ".teil"))) {
    return std::unexpected(crypto::io_error(why));
  }
  return {};
}

Result<FileDigest> digest_file(const fs::path& path) {
  const auto failed = [&](std::error_code ec) {
    return model::fail(fmt::format("{}: {}", path_text(path), crypto::io_text(ec)),
                       platform::is_disk_full(ec) ? model::ErrorKind::NoSpace : model::ErrorKind::Other);
  };
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed(last_error());
  Md md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1) return failed(std::make_error_code(std::errc::not_enough_memory));
  FileDigest out;
  std::vector<char> buf(1 << 20);
  while (in) {
    errno = 0;
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return failed(last_error());
    if (got == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), got);
    out.size += got;
  }
  if (in.bad()) return failed(last_error());
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), out.sha1.data(), &len);
  return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  std::array<std::uint8_t, 20> out{};
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha1(), nullptr);
  return out;
}

Result<void> write_empty(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(crypto::io_error(last_error()));
  out.close();
  if (!out) return std::unexpected(crypto::io_error(last_error()));
  return {};
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace velunor::devices::ios_write
