/*
 * Wraps copying, hashing, emptying and removing files so that the backup code gets results or
 * optionals instead of exceptions from the file system. The functions share no state.
 * digest_file() and sha1() compute the same hash, one over a file read in pieces, the other over
 * bytes already in memory.
 */
#include "devices/ios_write/file_ops.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "model/file_error.hpp"
#include "platform/file.hpp"
#include "platform/file_copy.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::ios_write {
namespace fs = std::filesystem;
using model::Result;

namespace {

std::unexpected<model::Error> io(const std::error_code& ec) { return std::unexpected(model::io_error(ec)); }

using Md = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

}  // namespace

Result<void> copy_over(const fs::path& src, const fs::path& dest) {
  if (auto why = platform::copy_file_replacing(src, dest)) return io(why);
  return {};
}

Result<FileDigest> digest_file(const fs::path& path) {
  const auto failed = [&](std::error_code ec) {
    const model::Error e = model::io_error(ec);
    return model::fail(fmt::format("{}: {}", platform::lossy_utf8(path.native()), e.text), e.kind);
  };
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return failed(file.error());
  Md md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1) {
    // OpenSSL gives no system error here, so a failed setup is reported as lack of memory.
    return failed(std::make_error_code(std::errc::not_enough_memory));
  }
  FileDigest out;
  // In pieces: a phone's message database can be larger than is worth holding in memory.
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto got = file->read(buf.data(), buf.size());
    if (!got) return failed(got.error());
    if (*got == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), *got);
    // Counted from the bytes that were hashed, not asked of the file system, so size and hash
    // describe the same content.
    out.size += *got;
  }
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
  // The error is not looked at: without the folder, opening the file fails and reports it.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  auto file = platform::File::open(path, platform::OpenMode::Write);
  if (!file) return io(file.error());
  // Closed by hand because a failure that shows only on closing would otherwise go unreported.
  if (auto why = file->close()) return io(why);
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
  // += extends the name itself, so "sms.db" and "-wal" give "sms.db-wal"; the / operator would
  // make a path below it.
  out += std::string(suffix);
  return out;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace velunor::devices::ios_write
