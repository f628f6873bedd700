#pragma once
// Unpacking downloaded ZIP archives without letting an entry write outside its target folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/error.hpp"

namespace velunor::deps {

// The relative output path of an archive entry name, with "\" read as "/" and "." parts dropped;
// absent when the name holds a NUL, begins with a root or drive prefix, or has a ".." part.
// With `only_below` set, also absent unless the first part is exactly that folder name.
std::optional<std::string> safe_entry_path(std::string_view name, std::string_view only_below = {});

// Unpacks every entry with a safe name below `target` (created when missing); other entries are
// skipped. Entries already written stay when a later one fails.
model::Result<void> unzip(const std::filesystem::path& archive, const std::filesystem::path& target,
                          std::string_view only_below = {});

}  // namespace velunor::deps
