#include "deps/unpack.hpp"

#include <fmt/core.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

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
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::expected<void, std::string> write_entry(zip_t* za, zip_uint64_t index, const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::unique_ptr<zip_file_t, EntryClose> in(zip_fopen_index(za, index, 0));
  if (!in) return std::unexpected(std::string(zip_strerror(za)));
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(out.c_str(), "wb"));
  if (!file) return std::unexpected(system_text(errno));
  std::vector<char> buf(65536);
  for (;;) {
    const zip_int64_t got = zip_fread(in.get(), buf.data(), buf.size());
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(in.get())));
    if (got == 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(got), file.get()) != static_cast<std::size_t>(got)) {
      return std::unexpected(system_text(errno));
    }
  }
  if (std::fclose(file.release()) != 0) return std::unexpected(system_text(errno));
  return {};
}

}  // namespace

std::optional<std::string> safe_entry_path(std::string_view name, std::string_view only_below) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string n(name);
  for (char& c : n) {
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
    if (first && !only_below.empty() && part != only_below) return std::nullopt;
    first = false;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<void, std::string> unzip(const fs::path& archive, const fs::path& target, std::string_view only_below) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* source = zip_source_file_create(archive.c_str(), 0, -1, &e);
  std::unique_ptr<zip_t, ZipClose> za(source ? zip_open_from_source(source, ZIP_RDONLY, &e) : nullptr);
  if (!za) {
    if (source) zip_source_free(source);
    // A file that cannot be opened or read is the system's failure; anything else is the archive's.
    std::string text = zip_error_code_zip(&e) == ZIP_ER_NOENT ? system_text(ENOENT)
                       : zip_error_system_type(&e) == ZIP_ET_SYS
                           ? system_text(zip_error_code_system(&e))
                           : fmt::format("Archiv beschädigt: {}", zip_error_strerror(&e));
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
