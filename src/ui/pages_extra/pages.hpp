#pragma once
// Backing up into a folder and choosing a backup to restore.
#include "ui/mod/app.hpp"

namespace velunor::ui::pages_extra {

void backup_setup(App& app);
void restore_select(App& app);

}  // namespace velunor::ui::pages_extra
