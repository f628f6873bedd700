#pragma once
// Which file kind a phone file belongs to, judged from its path alone.
#include <optional>
#include <string_view>

#include "model/content.hpp"

namespace velunor::model {

// The file kind (pictures, videos, music or documents) of a path relative to the device's content
// area, "/" or "\" as separators; nothing for files that are not transferred.
std::optional<ContentType> classify(std::string_view path);

// Folders that never hold a transferable file: names beginning with "." and a fixed list.
bool is_ignored_folder(std::string_view name);

// Whether `name` equals an entry of the ";"-separated `list`; an entry ending in "*" matches every
// name that begins with the rest. Bytes are compared as they are.
bool in_list(std::string_view name, std::string_view list);

}  // namespace velunor::model
