// The real functions behind the window's worker threads.
#include <thread>

#include "deps/locations.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/folder/keys.hpp"
#include "devices/folder/paths.hpp"
#include "devices/ios/backup.hpp"
#include "devices/ios/tools.hpp"
#include "devices/open/open.hpp"
#include "ui/mod/services.hpp"

namespace velunor::ui {

// Fills the service table with lambdas that pass their arguments straight on to the device, backup
// folder, data folder and iPhone functions and hand back their results. None of them captures
// anything, so the table can be copied into each worker thread without tying that thread to the
// window. The workers reach the outside world through these entries, which is where tests put
// their fakes.
Services Services::system() {
  Services s;
  s.open = [](const devices::DeviceInfo& info) { return devices::open(info); };
  s.list_backups = [](const Path& folder) { return devices::folder::list_backups(folder); };
  s.unlock = [](const Path& folder, const std::string& password) { return devices::folder::unlock(folder, password); };
  s.free_space = [](const Path& path) { return devices::folder::free_space(path); };
  s.data_dir = [] { return deps::data_dir(); };
  s.restore_blocker = [](const std::string& udid) { return devices::ios::restore_blocker(udid); };
  s.make_backup = [](const std::string& udid, const Path& dir, const devices::Ctx& ctx) {
    return devices::ios::make_backup(udid, dir, ctx);
  };
  s.restore_clone = [](const std::string& target, const std::string& source, const Path& dir, bool with_system,
                       const devices::Ctx& ctx) {
    return devices::ios::restore_clone(target, source, dir, with_system, ctx);
  };
  s.remove_backup_password = [](const std::string& udid, const std::string& password) {
    return devices::ios::remove_backup_password(udid, password);
  };
  s.lockdown_value = [](const std::string& udid, std::optional<std::string_view> domain, std::string_view key) {
    return devices::ios::lockdown_value(udid, domain, key);
  };
  // Nobody joins a detached thread, so the work must own or share all it touches. An exception
  // that leaves it would end the whole program.
  s.spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  return s;
}

}  // namespace velunor::ui
