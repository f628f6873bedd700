/*
 * Turns relative paths from other devices into names that stay below a folder, and lists and sizes
 * what such a folder holds. safe_join relies on safe_rel, which cleans each part with clean_part
 * and joins what remains with "/". walk and dir_size go through the same file walk and skip the
 * same temporary names, so the sum agrees with the list. Nothing here keeps state between calls.
 */
#include "devices/folder/paths.hpp"

#include <chrono>

#include "model/relpath.hpp"
#include "platform/disk.hpp"
#include "platform/utf8.hpp"
#include "platform/walk.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;

bool is_temp_name(const fs::path& path) { return is_temp_text(path.native()); }

// The size test also keeps the index in range. "a/x" plus the extension is a temporary name; "a/"
// plus the extension is not, since nothing stands before it.
bool is_temp_text(std::string_view p) {
  const std::size_t n = TEMP_EXTENSION.size();
  return p.size() > n && p.ends_with(TEMP_EXTENSION) && p[p.size() - n - 1] != '/';
}

std::string path_text(const fs::path& p) { return platform::lossy_utf8(p.native()); }

namespace {

std::string clean_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (char c : part) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    const bool bad = u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
    out += bad ? '_' : c;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

model::Result<std::string> safe_rel(std::string_view rel) {
  std::string out;
  for (std::string_view raw : model::split_relative(rel)) {
    // Empty parts, ".", ".." and "..." all end up empty here and are skipped: a leading separator
    // starts no new root, a colon names no drive, and nothing climbs out.
    const std::string part = clean_part(raw);
    if (part.empty()) continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  // Nothing left would put the item in the folder's own place.
  if (out.empty()) return model::fail(model::bad_path_text(rel));
  return out;
}

model::Result<fs::path> safe_join(const fs::path& base, std::string_view rel) {
  auto joined = safe_rel(rel);
  if (!joined) return std::unexpected(joined.error());
  return base / *joined;
}

void walk(const fs::path& base, const fs::path& dir, std::vector<model::FileItem>& out) {
  // Paths are built from the walk's relative names: no path object and no query by whole path
  // per file.
  std::string root = dir.native();
  if (!root.empty() && root.back() != '/') root += '/';
  std::string prefix;
  // For the base itself lexically_relative gives ".", which would put "./" before every name; base
  // /b with dir /b/x gives the prefix "x/".
  if (dir != base) {
    prefix = dir.lexically_relative(base).native();
    if (!prefix.empty()) prefix += '/';
  }
  std::string rel_native;
  platform::walk_files(dir, [&](std::string_view rel, std::uint64_t size) {
    if (is_temp_text(rel)) return;
    model::FileItem item;
    item.path.reserve(root.size() + rel.size());
    item.path.append(root).append(rel);
    rel_native.assign(prefix).append(rel);
    item.rel = platform::lossy_utf8(rel_native);
    // Only the shown name changes; item.path keeps the bytes needed to open the file.
    for (char& c : item.rel) {
      if (c == '\\') c = '/';
    }
    item.size = size;
    out.push_back(std::move(item));
  });
}

std::uint64_t dir_size(const fs::path& dir) {
  std::uint64_t total = 0;
  platform::walk_files(dir, [&](std::string_view rel, std::uint64_t size) {
    if (!is_temp_text(rel)) total += size;
  });
  return total;
}

std::uint64_t free_space(const fs::path& path) {
  // The target may not exist yet, so the loop climbs until something does; it ends at the root,
  // which is its own parent.
  fs::path p = path;
  std::error_code ec;
  while (!fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return platform::free_space(p).value_or(0);
}

std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace velunor::devices::folder
