#pragma once
// The one check of a relative path that arrives from another device (a FileItem's rel) before
// a target stores the item under it.
#include <string>
#include <string_view>
#include <vector>

#include "model/error.hpp"

namespace velunor::model {

// "Unzulässiger Dateipfad: „{}“" with the path as it came (invalid UTF-8 replaced).
std::string bad_path_text(std::string_view rel);

// The path's parts, split at every "/" and every "\", empty ones included.
std::vector<std::string_view> split_relative(std::string_view rel);

// The parts of a path that a target stores below one of its folders as they are. Refused with
// bad_path_text when the path is empty or a part is empty, "." or "..": such a path could climb
// out of the folder, start at a new root or name the folder itself.
Result<std::vector<std::string_view>> relative_parts(std::string_view rel);

// Whether a name from another device can stand as one part of a local or device path as it is:
// not empty, not "." or "..", and without "/" or "\".
bool is_plain_name(std::string_view name);

// A plain name without control characters (U+0000 to U+001F and U+007F), which a device's
// service or a terminal would read as something else than part of a name.
bool is_clean_name(std::string_view name);

}  // namespace velunor::model
