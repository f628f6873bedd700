#pragma once
// Backing up into a folder and choosing a backup to restore.
#include <filesystem>
#include <string>
#include <string_view>

#include "model/error.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui::pages_extra {

void backup_setup(App& app);
void restore_select(App& app);

// A label (13, grey text) and below it a masked one-line field, 280 wide, bound to `text`.
void password_field(App& app, std::string_view label, std::string& text);

// The folder of the backup named `name` (trimmed) in `dir`: always a folder of its own below
// `dir`. A name of which no such folder remains (".", "..", "..." or blanks) is refused with a
// German text, so that replacing it can never delete `dir` and the other backups in it.
model::Result<std::filesystem::path> backup_target(const std::filesystem::path& dir, std::string_view name);

}  // namespace velunor::ui::pages_extra
