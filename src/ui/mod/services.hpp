#pragma once
// Everything the window's worker threads ask of devices, backup folders, the data folder and the
// iPhone tools, and how they get a thread: one table, so that tests run the workers against
// fakes and decide when each thread runs. `system()` is the real world.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/folder/manifest.hpp"
#include "devices/mod/device.hpp"
#include "engine/scan.hpp"

namespace velunor::ui {

using BackupList = std::vector<std::pair<devices::DeviceInfo, devices::folder::Manifest>>;

struct Services {
  using Path = std::filesystem::path;

  // devices::open; the check, the scan and the transfer each open their devices anew.
  engine::Opener open;

  // Backup folders: devices::folder::list_backups, unlock and free_space.
  std::function<BackupList(const Path&)> list_backups;
  std::function<model::Result<void>(const Path& folder, const std::string& password)> unlock;
  std::function<std::uint64_t(const Path&)> free_space;
  // deps::data_dir: where the clone keeps its work folder.
  std::function<Path()> data_dir;

  // The iPhone tools (devices::ios), addressed by UDID.
  std::function<std::optional<std::string>(const std::string& udid)> restore_blocker;
  std::function<model::Result<void>(const std::string& udid, const Path& dir, const devices::Ctx&)> make_backup;
  std::function<model::Result<void>(const std::string& target, const std::string& source, const Path& dir,
                                    bool system_and_settings, const devices::Ctx&)>
      restore_clone;
  std::function<model::Result<void>(const std::string& udid, const std::string& password)> remove_backup_password;
  std::function<std::optional<std::string>(const std::string& udid, std::optional<std::string_view> domain,
                                           std::string_view key)>
      lockdown_value;

  // Runs the function on a detached thread of its own.
  std::function<void(std::function<void()>)> spawn;

  static Services system();
};

}  // namespace velunor::ui
