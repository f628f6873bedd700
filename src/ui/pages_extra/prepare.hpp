#pragma once
// The backup page's job: making the backup folder that becomes the target of a backup run.
#include <filesystem>
#include <string>

#include "ui/mod/app.hpp"

namespace velunor::ui::pages_extra {

// By `mode`: New creates the backup (with the password when `use_password`); Replace deletes the
// folder with everything in it, then creates it as New; Extend unlocks the existing backup with
// the password and describes it. Gives the folder's description, or a German error text.
model::Result<DeviceInfo> prepare_backup(const fs::path& folder, const std::string& name, const std::string& device,
                                         BackupMode mode, bool use_password, const std::string& password);

// Starts `app.prepare_job` with prepare_backup of these values on a worker thread.
void start_prepare(App& app, fs::path folder, std::string name, std::string device, BackupMode mode,
                   bool use_password, std::string password);

}  // namespace velunor::ui::pages_extra
