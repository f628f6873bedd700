/*
 * Supplies the application object's starting values, its device list and selection, and its
 * shutdown. The watcher's devices and any shown samples are joined into one list, which the
 * selection step takes to repair the chosen ids and copy out the matching device records. Shutdown
 * signals the watcher through its shared flags and polls for its end, then runs the debug bridge's
 * kill command.
 */
#include "ui/mod/app.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <thread>

#include "deps/locations.hpp"
#include "engine/samples.hpp"
#include "model/dates.hpp"
#include "platform/paths.hpp"
#include "proc/proc.hpp"

namespace velunor::ui {

namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const DeviceInfo* find(const std::vector<DeviceInfo>& list, const std::optional<std::string>& id) {
  // The result points into the list, so it is valid only while that list lives unchanged.
  if (!id) return nullptr;
  auto it = std::find_if(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.id == *id; });
  return it == list.end() ? nullptr : &*it;
}

// The first listed id other than `other` (any first id when `other` is empty).
std::optional<std::string> first_besides(const std::vector<DeviceInfo>& list, const std::optional<std::string>& other) {
  for (const DeviceInfo& d : list)
    if (!other || d.id != *other) return d.id;
  return std::nullopt;
}

}  // namespace

std::string default_backup_name(std::int64_t ms) {
  // Example: 90000000 ms is one day and one hour, giving "Backup 02.01.1970 01-00".
  const model::Civil c = model::civil_from_ms(std::max<std::int64_t>(ms, 0));
  return fmt::format("Backup {:02}.{:02}.{} {:02}-{:02}", c.day, c.month, c.year, c.hour, c.minute);
}

fs::path default_backup_dir() {
  fs::path profile = platform::user_profile();
  if (profile.empty()) {
    auto tmp = platform::temp_dir();
    // With neither a profile nor a temporary folder the base is empty and the result is a relative
    // path.
    profile = tmp ? *tmp : fs::path();
  }
  return profile / "Documents" / "Velunor Backups";
}

App::App(watch::Shared w, std::optional<fs::path> picture)
    : watch(std::move(w)),
      backup_dir(default_backup_dir()),
      backup_name(default_backup_name(now_ms())),
      picture_path(std::move(picture)),
      picture_clock(std::chrono::steady_clock::now()) {}

std::vector<DeviceInfo> App::devices() const {
  std::vector<DeviceInfo> list = watch.devices();
  if (show_test_devices) list.insert(list.end(), test_devices.begin(), test_devices.end());
  return list;
}

void App::sync_selection(const std::vector<DeviceInfo>& list) {
  // Stale ids go first, so that a vanished device cannot block a choice below. With A and B
  // listed, source C and target A, the source becomes B and A stays. With A alone and nothing
  // chosen, A becomes the source and the target stays empty.
  if (!find(list, source_id)) source_id.reset();
  if (!find(list, target_id)) target_id.reset();
  if (!source_id) source_id = first_besides(list, target_id);
  if (!target_id) target_id = first_besides(list, source_id);
  const DeviceInfo* s = find(list, source_id);
  const DeviceInfo* t = find(list, target_id);
  // Copies, because the pointers end with the caller's list.
  source_info = s ? std::optional(*s) : std::nullopt;
  target_info = t ? std::optional(*t) : std::nullopt;
}

void App::enable_test_devices() {
  // A missing folder is no failure: the samples are made afresh either way.
  std::error_code ignored;
  if (const fs::path root = engine::test_root(); !root.empty()) fs::remove_all(root, ignored);
  auto made = engine::ensure_test_devices();
  if (!made) {
    test_error = made.error().text;
    return;
  }
  // Assigning replaces an earlier pair, so a repeated call does not list the samples twice.
  test_devices = {made->first, made->second};
  show_test_devices = true;
  test_error.reset();
}

bool stop_watcher(const watch::Shared& watch, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  watch.stop().store(true);
  const auto until = std::chrono::steady_clock::now() + limit;
  // The flag is read before the deadline, so a watcher that has already stopped counts as stopped
  // even with a zero limit.
  while (!watch.stopped().load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

void App::on_exit() {
  stop_watcher(watch, WATCHER_STOP_LIMIT);
  // The debug bridge's server would outlive the program; a missing or hanging tool changes nothing.
  if (auto adb = deps::adb_path()) (void)proc::run_cancel(adb->string(), {"kill-server"}, ADB_KILL_LIMIT, nullptr, {});
}

}  // namespace velunor::ui
