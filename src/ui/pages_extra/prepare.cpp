/*
 * Makes or reopens a backup folder and describes it for the run that follows. start_prepare moves
 * the page's values into a job, so prepare_backup works without touching App. Extend returns
 * early, while Replace only clears the folder and then shares the creation step with New.
 */
#include "ui/pages_extra/prepare.hpp"

#include <system_error>

#include <fmt/format.h>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/keys.hpp"
#include "devices/folder/manifest.hpp"

namespace velunor::ui::pages_extra {

model::Result<DeviceInfo> prepare_backup(const fs::path& folder, const std::string& name, const std::string& device,
                                         BackupMode mode, bool use_password, const std::string& password) {
  if (mode == BackupMode::Extend) {
    if (auto unlocked = devices::folder::unlock(folder, password); !unlocked) return std::unexpected(unlocked.error());
    auto manifest = devices::folder::read_manifest(folder);
    if (!manifest) return model::fail("Backup kann nicht ausgewählt werden");
    return devices::folder::info_for(folder, *manifest);
  }
  if (mode == BackupMode::Replace) {
    // With an error_code remove_all reports a failure instead of throwing, and a folder that does
    // not exist counts as success. After a failure nothing is created.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return model::fail(fmt::format("Vorhandenes Backup kann nicht gelöscht werden: {}", ec.message()));
  }
  // No password is passed as nullopt, not as an empty string.
  return devices::folder::FolderDevice::create(folder, name, device,
                                               use_password ? std::optional<std::string>(password) : std::nullopt);
}

void start_prepare(App& app, fs::path folder, std::string name, std::string device, BackupMode mode,
                   bool use_password, std::string password) {
  app.prepare_job.start(
      [folder = std::move(folder), name = std::move(name), device = std::move(device), mode, use_password,
       password = std::move(password)] { return prepare_backup(folder, name, device, mode, use_password, password); },
      app.services.spawn);
}

}  // namespace velunor::ui::pages_extra
