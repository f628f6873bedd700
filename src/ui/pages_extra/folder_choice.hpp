#pragma once
// The backup folder's "change" link of the backup and restore pages: the desktop's folder dialog
// off the window thread, and a typed path where the desktop has none.
#include <string_view>

#include "ui/mod/app.hpp"

namespace velunor::ui::pages_extra {

// Takes the dialog's answer, before the page draws the folder: a chosen folder replaces
// `app.backup_dir`, a closed dialog changes nothing, no dialog at all opens the typed path. True
// when `app.backup_dir` changed.
bool take_folder_choice(App& app);

// The link (disabled while the dialog is open or `enabled` is false); a click opens the dialog at
// `app.backup_dir`.
void folder_link(App& app, std::string_view text, bool enabled);

// The typed path below the folder row while `app.folder_typed` is set; true when it was taken
// over into `app.backup_dir`.
bool typed_folder(App& app);

}  // namespace velunor::ui::pages_extra
