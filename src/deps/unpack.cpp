/*
 * Unpacks a ZIP archive below a target folder, reading it with libzip through a callback source
 * over platform::File. For each entry, unzip first turns the stored name into a clean relative
 * path, then looks for symbolic links on the way, and only then creates a folder or writes the
 * file. Entries failing either path check are skipped, while read and write errors end the run
 * with a text. What was unpacked before an error stays in place.
 */
#include "deps/unpack.hpp"

#include <fmt/core.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/file.hpp"

namespace velunor::deps {
namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when a part of the way from `target` to `rel` is a symbolic link. We never create links, so one
// found there was planted and could lead the write out of the target folder.
bool passes_link(const fs::path& target, const fs::path& rel) {
  fs::path cur = target;
  for (const auto& part : rel) {
    cur /= part;
    std::error_code ec;
    const auto st = fs::symlink_status(cur, ec);
    if (ec || !fs::exists(st)) return false;  // the rest does not exist yet
    if (fs::is_symlink(st)) return true;
  }
  return false;
}

struct ZipClose {
  // Discarding closes the archive without writing anything back and also releases the source it
  // owns.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
// The archive as a libzip source read through the platform's files, which libzip's own file
// source would bypass.
struct ArchiveFile {
  platform::File file;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  zip_error_t error{};
};

// Carries out libzip's commands on the ArchiveFile. A failing command records its reason in error
// and returns -1; libzip then fetches the reason with ZIP_SOURCE_ERROR.
zip_int64_t archive_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* a = static_cast<ArchiveFile*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_READ: {
      // The SEEK command only changes pos, so the file itself must be positioned before each read.
      if (auto why = a->file.seek(a->pos)) {
        zip_error_set(&a->error, ZIP_ER_SEEK, why.value());
        return -1;
      }
      auto n = a->file.read(data, static_cast<std::size_t>(len));
      if (!n) {
        zip_error_set(&a->error, ZIP_ER_READ, n.error().value());
        return -1;
      }
      a->pos += *n;
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = a->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&a->error, data, len);
    case ZIP_SOURCE_FREE:
      // No command may touch the state after this one.
      zip_error_fini(&a->error);
      delete a;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Works out the new offset from the start, the current position or the end, and rejects one
      // outside the archive, so pos stays within 0 and size.
      const zip_int64_t at = zip_source_seek_compute_offset(a->pos, a->size, data, len, &a->error);
      if (at < 0) return -1;
      a->pos = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(a->pos);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&a->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// Copies one entry in blocks of up to 64 KiB. The entry is opened before the output, so one that
// libzip cannot open leaves no new file behind.
model::Result<void> write_entry(zip_t* za, zip_uint64_t index, const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::unique_ptr<zip_file_t, EntryClose> in(zip_fopen_index(za, index, 0));
  if (!in) return std::unexpected(std::string(zip_strerror(za)));
  auto file = platform::File::open(out, platform::OpenMode::Write);
  if (!file) return std::unexpected(file.error().message());
  std::vector<char> buf(65536);
  for (;;) {
    const zip_int64_t got = zip_fread(in.get(), buf.data(), buf.size());
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(in.get())));
    if (got == 0) break;
    if (auto why = file->write(buf.data(), static_cast<std::size_t>(got))) return std::unexpected(why.message());
  }
  // Closed explicitly because a write error may show up only here; a destructor could not report
  // it.
  if (auto why = file->close()) return std::unexpected(why.message());
  return {};
}

}  // namespace

// Rebuilds the name from its parts, so "tools\.\\adb.exe" becomes "tools/adb.exe". Absolute names,
// drive prefixes such as "C:x" and any ".." are refused rather than resolved. With only_below set
// to "tools", "other/a" is refused too.
std::optional<std::string> safe_entry_path(std::string_view name, std::string_view only_below) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string n(name);
  for (char& c : n) {
    // Done before all path checks, so that "..\x" is caught on systems where a backslash is an
    // ordinary character as well.
    if (c == '\\') c = '/';
  }
  if (n.starts_with('/')) return std::nullopt;
  if (n.size() >= 2 && is_ascii_letter(n[0]) && n[1] == ':') return std::nullopt;
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= n.size()) {
    std::size_t end = n.find('/', pos);
    if (end == std::string::npos) end = n.size();
    std::string_view part(n.data() + pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // Only the first real part is compared, exactly and with case; only_below must therefore be a
    // single folder name.
    if (first && !only_below.empty() && part != only_below) return std::nullopt;
    first = false;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

model::Result<void> unzip(const fs::path& archive, const fs::path& target, std::string_view only_below) {
  auto file = platform::File::open(archive, platform::OpenMode::Read);
  if (!file) return std::unexpected(file.error().message());
  auto length = file->size();
  if (!length) return std::unexpected(length.error().message());
  // A plain pointer because ownership moves on: to the source once it is created, and with the
  // source to the opened archive.
  auto* state = new ArchiveFile{std::move(*file), *length, 0, {}};
  zip_error_init(&state->error);
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* source = zip_source_function_create(archive_source, state, &e);
  // Without a source nothing will send the FREE command, so the state is released by hand.
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
  }
  std::unique_ptr<zip_t, ZipClose> za(source ? zip_open_from_source(source, ZIP_RDONLY, &e) : nullptr);
  if (!za) {
    // A failed open leaves the source with us; freeing it also deletes the state through the
    // callback.
    if (source) zip_source_free(source);
    // A file that cannot be opened or read is the system's failure; anything else is the archive's.
    std::string text = zip_error_code_zip(&e) == ZIP_ER_NOENT ? system_text(ENOENT)
                       : zip_error_system_type(&e) == ZIP_ET_SYS
                           ? system_text(zip_error_code_system(&e))
                           : fmt::format("Archiv beschädigt: {}", zip_error_strerror(&e));
    // Comes after the text is built, because the string from zip_error_strerror belongs to e.
    zip_error_fini(&e);
    return std::unexpected(text);
  }
  zip_error_fini(&e);

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec.message());

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return std::unexpected(std::string(zip_strerror(za.get())));
    }
    const std::string_view name(st.name);
    const auto rel = safe_entry_path(name, only_below);
    if (!rel) continue;
    const fs::path relative(*rel);
    if (passes_link(target, relative)) continue;
    const fs::path out = target / relative;
    // Tests the stored name, since the cleaned path has lost its trailing separator and no longer
    // tells a folder from a file.
    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(out, ec);
      if (ec) return std::unexpected(ec.message());
      continue;
    }
    if (auto r = write_entry(za.get(), index, out); !r) return r;
  }
  return {};
}

}  // namespace velunor::deps
