#pragma once
// What the scan found for one content kind, and what the transfer will move of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/mod/device.hpp"
#include "model/records.hpp"
#include "model/text_set.hpp"

namespace velunor::engine {

using devices::Support;
using model::ContentType;
using model::FileItem;
using model::Records;

// One row of the content page: a folder group, its number of files and their bytes.
struct FolderStat {
  std::string group;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;

  bool operator==(const FolderStat&) const = default;
};

struct TypePlan {
  Support support;                 // the target's can_write; the source's No when it cannot read
  std::optional<Records> records;  // record kinds: the source's records new to the target
  std::vector<FileItem> files;     // file kinds and apps: new items in the source's order
  std::vector<FolderStat> stats;   // per folder group of `files`, sorted by group
  std::optional<std::string> error;
  std::set<std::string> excluded;  // folder groups the user hid
  std::uint64_t count = 0;         // new items
  std::uint64_t duplicates = 0;    // items the target already holds
  std::uint64_t bytes = 0;         // size of the new files
  bool chosen = false;
  ContentType kind = ContentType::Contacts;

  static TypePlan empty(ContentType kind, Support support);

  void refresh_stats();
  // The files outside the hidden folder groups, in list order.
  std::vector<std::reference_wrapper<const FileItem>> chosen_items() const;
  std::uint64_t chosen_count() const;
  std::uint64_t chosen_bytes() const;

  bool operator==(const TypePlan&) const = default;
};

// Files and apps (everything the transfer moves one item at a time).
constexpr bool moves_items(ContentType k) { return model::is_file_kind(k) || k == ContentType::Apps; }

// Duplicate key of a file: lower-cased last path segment, "|", decimal size.
std::string file_key(const FileItem& item);

// Folder group shown on the content page: "(Hauptordner)", the first part, or the first two parts.
std::string folder_of(std::string_view rel);

// The last segment of a relative path split at "/" and "\".
std::string_view last_segment(std::string_view rel);

struct Split {
  std::vector<FileItem> fresh;
  std::vector<FileItem> duplicates;
};

using FileKey = std::function<std::string(const FileItem&)>;

// Source items whose key is among the target's keys are duplicates; both lists keep the source order.
Split split_new(std::vector<FileItem> source, const std::vector<FileItem>& target, const FileKey& key);

// The same in two steps, for lists of a million items: the keys of the target's items (the list
// itself can go then), and the source's items left in place when their key is not among them, in
// their order; gives the number of the others.
model::TextSet keys_of(const std::vector<FileItem>& items, const FileKey& key);
std::uint64_t keep_new(std::vector<FileItem>& items, const model::TextSet& held, const FileKey& key);

}  // namespace velunor::engine
