#include "devices/folder/paths.hpp"

#include <chrono>

#include "model/relpath.hpp"
#include "platform/disk.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;

bool is_temp_name(const fs::path& path) {
  // On the whole path, so that a walk asks without building a name per file.
  const std::string& p = path.native();
  const std::size_t n = TEMP_EXTENSION.size();
  return p.size() > n && p.ends_with(TEMP_EXTENSION) && p[p.size() - n - 1] != '/';
}

std::string path_text(const fs::path& p) { return platform::lossy_utf8(p.native()); }

namespace {

std::string clean_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (char c : part) {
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

namespace {

// Calls `on_file(entry, size)` for every regular file below `dir`, depth first in listing order,
// links not followed. An explicit stack instead of recursion, so a deep tree cannot exhaust the
// thread's stack. One size query per file is the only per-entry system call. Leftover temporary
// files of interrupted copies are skipped.
template <class F>
void for_each_file(const fs::path& dir, F&& on_file) {
  std::vector<fs::directory_iterator> stack;
  std::error_code ec;
  fs::directory_iterator first(dir, ec);
  if (ec) return;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    auto& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *it;
    it.increment(ec);
    if (ec) it = fs::directory_iterator();  // an unreadable rest of this folder ends it
    // The entry's type questions use the type the listing delivered (no query at all on the
    // usual file systems); asked in this order, a link is never followed.
    std::error_code tec;
    if (entry.is_symlink(tec) || tec) continue;
    if (entry.is_directory(tec)) {
      fs::directory_iterator sub(entry.path(), tec);
      if (!tec) stack.push_back(std::move(sub));  // `it` is not used after this push
    } else if (entry.is_regular_file(tec) && !tec && !is_temp_name(entry.path())) {
      const std::uintmax_t size = entry.file_size(tec);
      if (!tec) on_file(entry, static_cast<std::uint64_t>(size));
    }
  }
}

}  // namespace

void walk(const fs::path& base, const fs::path& dir, std::vector<model::FileItem>& out) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec))) return;
  for_each_file(dir, [&](const fs::directory_entry& entry, std::uint64_t size) {
    std::string rel = path_text(entry.path().lexically_relative(base));
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    out.push_back(model::FileItem{std::move(rel), entry.path().native(), size});
  });
}

std::uint64_t dir_size(const fs::path& dir) {
  std::uint64_t total = 0;
  for_each_file(dir, [&](const fs::directory_entry&, std::uint64_t size) { total += size; });
  return total;
}

std::uint64_t free_space(const fs::path& path) {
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
