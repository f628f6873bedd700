/*
 * Holds the arithmetic of a transfer plan: grouping files by folder, applying the excluded
 * folders, and separating new files from those the target already has. Folder names from one
 * function serve both as group names and as exclusion keys, so the sums and the item list agree.
 * Duplicates are found by comparing text keys made by a caller-supplied function.
 */
#include "engine/plan.hpp"

#include <map>

#include "engine/saturate.hpp"
#include "model/text.hpp"

namespace velunor::engine {

TypePlan TypePlan::empty(ContentType kind, Support support) {
  TypePlan plan;
  plan.support = std::move(support);
  plan.kind = kind;
  return plan;
}

// Must run again after files changes, because chosen_count and chosen_bytes read only these rows.
// The map leaves them sorted by folder name.
void TypePlan::refresh_stats() {
  std::map<std::string, FolderStat> groups;  // std::string's order is byte order
  for (const auto& f : files) {
    auto group = folder_of(f.rel);
    auto& row = groups[group];
    // The map has its own copy of the key, so the local string can be moved into the row.
    if (row.group.empty()) row.group = std::move(group);
    row.count += 1;
    row.bytes = sat_add(row.bytes, f.size);
  }
  stats.clear();
  stats.reserve(groups.size());
  for (auto& [_, row] : groups) stats.push_back(std::move(row));
}

std::vector<std::reference_wrapper<const FileItem>> TypePlan::chosen_items() const {
  std::vector<std::reference_wrapper<const FileItem>> out;
  out.reserve(files.size());
  if (excluded.empty()) {
    for (const auto& f : files) out.emplace_back(f);
    return out;
  }
  for (const auto& f : files)
    if (!excluded.contains(folder_of(f.rel))) out.emplace_back(f);
  return out;
}

std::uint64_t TypePlan::chosen_count() const {
  // Kinds that do not move single items have no folders to exclude, so their plain count applies.
  if (!moves_items(kind)) return count;
  std::uint64_t n = 0;
  for (const auto& row : stats)
    if (!excluded.contains(row.group)) n = sat_add(n, row.count);
  return n;
}

std::uint64_t TypePlan::chosen_bytes() const {
  std::uint64_t n = 0;
  for (const auto& row : stats)
    if (!excluded.contains(row.group)) n = sat_add(n, row.bytes);
  return n;
}

std::string_view last_segment(std::string_view rel) {
  auto cut = rel.find_last_of("/\\");
  return cut == std::string_view::npos ? rel : rel.substr(cut + 1);
}

std::string file_key(const FileItem& item) {
  // "DCIM/IMG_1.JPG" with 10 bytes gives "img_1.jpg|10": the folder and letter case play no part,
  // only name and size.
  return model::lower(last_segment(item.rel)) + "|" + std::to_string(item.size);
}

// Uses at most two folder levels: "a.jpg" gives "(Hauptordner)", "DCIM/a.jpg" gives "DCIM", and
// "DCIM\Camera\x\a.jpg" gives "DCIM/Camera", joined with "/" whichever separator came in.
std::string folder_of(std::string_view rel) {
  auto first = rel.find_first_of("/\\");
  if (first == std::string_view::npos) return "(Hauptordner)";
  auto second = rel.find_first_of("/\\", first + 1);
  if (second == std::string_view::npos) return std::string(rel.substr(0, first));
  std::string out(rel.substr(0, first));
  out += '/';
  out += rel.substr(first + 1, second - first - 1);
  return out;
}

model::TextSet keys_of(const std::vector<FileItem>& items, const FileKey& key) {
  model::TextSet keys(items.size());
  for (const auto& item : items) keys.insert(key(item));
  return keys;
}

std::uint64_t keep_new(std::vector<FileItem>& items, const model::TextSet& held, const FileKey& key) {
  std::size_t kept = 0;
  for (auto& item : items) {
    if (held.contains(key(item))) continue;
    // Compacts in place and keeps the order; the address check avoids moving an item onto itself
    // while nothing has been dropped yet.
    if (&items[kept] != &item) items[kept] = std::move(item);
    ++kept;
  }
  const std::uint64_t dropped = items.size() - kept;
  items.resize(kept);
  items.shrink_to_fit();
  return dropped;
}

Split split_new(std::vector<FileItem> source, const std::vector<FileItem>& target, const FileKey& key) {
  const auto held = keys_of(target, key);
  Split out;
  // Only the target's keys are consulted, so two source files with the same key land in the same
  // list.
  for (auto& s : source) (held.contains(key(s)) ? out.duplicates : out.fresh).push_back(std::move(s));
  return out;
}

}  // namespace velunor::engine
