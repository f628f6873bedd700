// The protected layout: every stored file, record files included, is an encrypted container in
// the flat folder "daten", named by a hash of key, kind and path.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/paths.hpp"
#include "model/json.hpp"
#include "model/relpath.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;

namespace {

// The plain layout's name for a relative path (safe_rel), valid UTF-8 as a container header
// holds it, so that the storage name is the one its header gives; a temporary file's name is
// refused as in the plain layout.
Result<std::string> stored_rel(std::string_view rel) {
  auto safe = safe_rel(rel);
  if (!safe) return safe;
  std::string text = platform::lossy_utf8(*safe);
  if (is_temp_text(text)) return model::fail(model::bad_path_text(rel));
  return text;
}

}  // namespace

fs::path FolderDevice::encrypted_path(const Key& key, ContentType kind, std::string_view rel) const {
  return root_ / std::string(STORE_FOLDER) / crypto::storage_name(key, model::key(kind), rel);
}

namespace {

// Runs `job(i)` for every i below `n` on a few threads: opening a container's header is mostly
// waiting for the file system and the cipher set-up, and thousands of them one after the other
// made opening a protected backup slow.
template <class Job>
void for_each_parallel(std::size_t n, Job&& job) {
  constexpr std::size_t PER_THREAD = 64;  // below this, a thread costs more than it saves
  constexpr std::size_t BATCH = 16;
  const std::size_t threads = std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()), n / PER_THREAD});
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t from; (from = next.fetch_add(BATCH)) < n;)
      for (std::size_t i = from; i < std::min(n, from + BATCH); ++i) job(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
}

}  // namespace

const std::vector<Entry>& FolderDevice::ensure_index(const Key& key) {
  if (index_) return *index_;
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(root_ / std::string(STORE_FOLDER), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Only finished containers: a ".teil" left by an interrupted write is neither content nor damage.
      if (it->path().extension() == ".tvk") found.push_back(it->path());
    }
  }
  std::vector<std::optional<crypto::FileHeader>> headers(found.size());
  for_each_parallel(found.size(), [&](std::size_t i) {
    auto header = crypto::read_header(key, found[i]);
    // A container copied over another one's name would be listed and restored twice, and the
    // file it replaced never: it belongs under the name its header gives, or it counts as damaged.
    if (header && found[i].filename() == crypto::storage_name(key, header->kind, header->rel))
      headers[i] = std::move(*header);
  });
  std::vector<Entry> entries;
  entries.reserve(found.size());
  std::uint64_t damaged = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (headers[i]) entries.push_back(Entry{std::move(*headers[i]), std::move(found[i])});
    else ++damaged;
  }
  index_ = std::move(entries);
  damaged_ = damaged;
  return *index_;
}

Result<std::vector<FileItem>> FolderDevice::list_protected(const Key& key, ContentType kind) {
  const auto& index = ensure_index(key);
  const std::string_view want = model::key(kind);
  std::vector<FileItem> out;
  if (kind == ContentType::Apps) {
    std::map<std::string, std::size_t> group;  // app name to its place in `out`, first seen first
    for (const auto& e : index) {
      if (e.header.kind != want || e.header.rel == RECORDS_FILE) continue;
      const std::string app = e.header.rel.substr(0, e.header.rel.find('/'));
      auto [it, added] = group.emplace(app, out.size());
      if (added) out.push_back(FileItem{app, app, 0});
      out[it->second].size += e.header.size;
    }
    return out;
  }
  // Only record kinds have a record file; a document or picture of that name is a stored file
  // like any other and would otherwise be kept but never shown or restored.
  const bool has_record_file = model::is_record_kind(kind);
  for (const auto& e : index) {
    if (e.header.kind != want || (has_record_file && e.header.rel == RECORDS_FILE)) continue;
    out.push_back(FileItem{e.header.rel, e.path.native(), e.header.size});
  }
  // Containers lie in the order of their hashed names; in the order of their paths a restore
  // fills one folder after the other, as from a plain backup, and keeps that folder open.
  std::sort(out.begin(), out.end(), [](const FileItem& a, const FileItem& b) { return a.rel < b.rel; });
  return out;
}

Result<void> FolderDevice::decrypt_to(const Key& key, const fs::path& container, const fs::path& dest) {
  auto writer = crypto::FileWriter::create(dest);
  // The folder is made only when it is missing, not asked for before every file.
  if (!writer && writer.error() == std::errc::no_such_file_or_directory && dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(io_error(ec));
    writer = crypto::FileWriter::create(dest);
  }
  if (!writer) return std::unexpected(io_error(writer.error()));
  auto fail = [&](model::Error why) -> Result<void> {
    writer->close();
    std::error_code ignored;
    fs::remove(dest, ignored);
    return std::unexpected(std::move(why));
  };
  if (auto header = crypto::decrypt_file(key, container, *writer); !header) {
    // The container's reader names a failed write with the system's words; a full disk gets ours.
    if (header.error().kind == model::ErrorKind::NoSpace)
      return fail(model::Error(std::string(model::TEXT_DISK_FULL), model::ErrorKind::NoSpace));
    return fail(header.error());
  }
  if (auto closed = writer->close(); !closed) return fail(io_error(closed.error()));
  return {};
}

Result<void> FolderDevice::encrypt_file(const Key& key, ContentType kind, const std::string& rel, const fs::path& src) {
  auto reader = crypto::FileReader::open_regular(src);
  if (!reader) return std::unexpected(io_error(reader.error()));
  auto size = reader->size();
  if (!size) return std::unexpected(io_error(size.error()));
  auto store = folder(STORE_FOLDER, true);
  if (!store) return std::unexpected(store.error());
  const crypto::FileHeader header{std::string(model::key(kind)), rel, *size};
  auto written =
      crypto::encrypt_to_file(key, header, *reader, *store, crypto::storage_name(key, model::key(kind), rel));
  if (!written) {
    forget_folders();
    return written;
  }
  index_.reset();
  return {};
}

Result<void> FolderDevice::pull_protected(const Key& key, ContentType kind, const FileItem& item, const fs::path& dest) {
  if (kind != ContentType::Apps) return decrypt_to(key, fs::path(item.path), dest);
  std::vector<Entry> files;
  const std::string prefix = item.path + "/";
  for (const auto& e : ensure_index(key)) {
    if (e.header.kind == model::key(ContentType::Apps) && e.header.rel.starts_with(prefix)) files.push_back(e);
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(io_error(ec));
  for (const auto& e : files) {
    const std::string name = e.header.rel.substr(e.header.rel.rfind('/') + 1);
    auto target = safe_join(dest, name);
    if (!target) return std::unexpected(target.error());
    if (auto done = decrypt_to(key, e.path, *target); !done) return done;
  }
  return {};
}

Result<void> FolderDevice::push_protected(const Key& key, ContentType kind, const FileItem& item, const fs::path& src) {
  // Stored under the name a plain backup would give it, so that whatever is stored can also be
  // restored: a ".." or an empty part would be refused by every target later.
  auto rel = stored_rel(item.rel);
  if (!rel) return std::unexpected(rel.error());
  if (kind != ContentType::Apps) return encrypt_file(key, kind, *rel, src);
  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec) return std::unexpected(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec));
    std::error_code tec;
    if (!fs::is_regular_file(it->symlink_status(tec)) || tec || is_temp_name(it->path())) continue;
    auto name = stored_rel(path_text(it->path().filename()));
    if (!name) return std::unexpected(name.error());
    if (auto done = encrypt_file(key, ContentType::Apps, *rel + "/" + *name, it->path()); !done) return done;
  }
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

Result<Records> FolderDevice::read_protected(const Key& key, ContentType kind) {
  const fs::path container = encrypted_path(key, kind, RECORDS_FILE);
  std::error_code ec;
  // Only a name that surely is not there means "no records"; a failed lookup is the decryption's error.
  if (!fs::exists(container, ec) && !ec) return Records::empty(kind);
  std::string bytes;
  auto header = crypto::decrypt_file(key, container, bytes);
  if (!header) return std::unexpected(header.error());
  // Another kind's record file, or a file, copied into this name.
  if (header->kind != model::key(kind) || header->rel != RECORDS_FILE) {
    return model::fail(std::string(crypto::TEXT_DAMAGED));
  }
  auto records = model::records_from_json_bytes(std::string_view(bytes));
  if (!records) return model::fail(fmt::format("Backup-Datei beschädigt: {}", records.error().text));
  return records;
}

}  // namespace velunor::devices::folder
