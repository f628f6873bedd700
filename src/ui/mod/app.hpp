#pragma once
// The window's one application object: what the pages show and edit, the slots through which
// worker threads report back, and the backup-folder jobs. Only the window thread touches it;
// workers reach it only through the shared slots.
//
// The frame (ui/window) defines `ui` and `draw`; the page bodies (ui/pages_*) are functions of
// an App. This library draws nothing.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/folder/manifest.hpp"
#include "devices/mod/device.hpp"
#include "engine/live.hpp"
#include "engine/plan.hpp"
#include "platform/folder_picker.hpp"
#include "ui/mod/services.hpp"
#include "ui/mod/slot.hpp"
#include "ui/parts/job.hpp"
#include "ui/parts/textures.hpp"
#include "watch/watch.hpp"
#include "wifi/server.hpp"

namespace velunor::ui {

namespace fs = std::filesystem;
using devices::DeviceInfo;

enum class Page : std::uint8_t {
  Home = 0,
  Setup = 1,
  Method = 2,
  ClonePrepare = 3,
  Content = 4,
  Transfer = 5,
  Summary = 6,
  Drivers = 7,
  BackupSetup = 8,
  RestoreSelect = 9,
};

// Kind of run chosen on the home page.
enum class Flow : std::uint8_t { Transfer = 0, Backup = 1, Restore = 2 };
enum class Method : std::uint8_t { Switch = 0, Clone = 1, Lite = 2 };
// How the backup page uses an existing backup folder.
enum class BackupMode : std::uint8_t { New = 0, Extend = 1, Replace = 2 };

using CheckList = std::vector<std::pair<std::string, devices::Notice>>;  // (display name, notice)

// What the unlock job delivers: the backup it unlocked, beside the outcome, so the restore page
// makes that backup the source even when another row was selected meanwhile.
struct Unlocked {
  DeviceInfo backup;
  model::Result<void> result;
};

class Host;

// The example states that "--screen" names, each showing one important page without real phones.
inline constexpr std::array<std::string_view, 12> DEMO_SCREENS = {
    "start",   "handy",   "viele",    "backup",    "pruefen",      "methode",
    "inhalte", "treiber", "passwort", "abschluss", "uebertragung", "wiederherstellen",
};
// The password of the example backups and of the "passwort" screen: sample data, guarding nothing.
inline constexpr const char* DEMO_PASSWORD = "tannwald";

// Hard limits of the shutdown.
inline constexpr std::chrono::seconds WATCHER_STOP_LIMIT{20};
inline constexpr std::chrono::milliseconds WATCHER_STOP_STEP{50};
inline constexpr std::chrono::seconds ADB_KILL_LIMIT{5};

class App {
 public:
  // App::new: the watcher handle, and the PNG path in picture mode.
  App(watch::Shared watch, std::optional<fs::path> picture_path);

  // The frame sequence, once per frame of the native window; defined by the window.
  void ui(Host& host);
  // One frame's content: header, columns and the current page. Also what the picture without
  // a window draws; defined by the window.
  void draw();
  // When the window has closed: stops the watcher and the debug bridge's server.
  void on_exit();

  // Makes the two sample folders anew and lists them with the devices; a failure is kept in
  // `test_error` and leaves them hidden. Runs on the window thread (two small folders).
  void enable_test_devices();

  // Puts this freshly made App into the named example state, always with the two sample folders
  // shown and chosen as source and target first; any other name leaves just that. "pruefen",
  // "inhalte" and "wiederherstellen" start the real background work on the samples. Runs on the
  // window thread before the first frame.
  void demo_screen(std::string_view name);

  // The watcher's devices, then the sample folders while they are shown.
  std::vector<DeviceInfo> devices() const;
  // Keeps the chosen source and target valid against `list` (ids compared exactly).
  void sync_selection(const std::vector<DeviceInfo>& list);

  // Start functions (window thread; each returns at once). Every start puts fresh cells into the
  // slots its thread writes and a new Ctx into `ctx`, so a thread of an earlier action, still
  // running, writes only into cells that nobody reads any more.
  //
  // Checks both chosen devices into a fresh `checks` (none until the list is complete). Leaves
  // `page` alone.
  void run_checks();
  // Goes to the content page and scans the kinds of the flow and method into fresh `plans`,
  // `scan_error` and `scan_done`; without a source or a target it ends at once with
  // "Quelle oder Ziel fehlt.".
  void go_content();
  // Goes to the restore page and reads the backup list.
  void go_restore_select();
  // Reads the backups in `backup_dir` (`list_job`).
  void reload_backups();
  // Goes to the clone preparation and asks the target iPhone whether Find My is on (`find_my`).
  void go_clone_prepare();
  // With both devices chosen: goes to the transfer page and transfers the copied `plans` into a
  // fresh `live`; otherwise nothing. It locks `plans` to copy them: never call it inside
  // `plans.with`.
  void start_transfer();
  // With both devices chosen: goes to the transfer page and clones the source iPhone onto the
  // target into a fresh `live`; otherwise nothing.
  void start_clone();
  // Removes the backup password of the source iPhone with the typed password, which it moves out
  // of `ios_password`; the outcome text goes into a fresh `password_removal`.
  void start_password_removal();
  // Deletes the backup folder (`id` of a listed backup) with everything in it (`delete_job`).
  void start_delete(const DeviceInfo& backup);
  // Unlocks the backup with the password (`unlock_job`; an unprotected one passes at once).
  void start_unlock(const DeviceInfo& backup, std::string password);

  watch::Shared watch;
  Page page = Page::Home;
  Flow flow = Flow::Transfer;
  Method method = Method::Switch;
  BackupMode backup_mode = BackupMode::New;
  std::optional<std::string> source_id, target_id;
  std::optional<DeviceInfo> source_info, target_info;
  std::vector<DeviceInfo> test_devices;
  bool show_test_devices = false;
  std::optional<std::string> test_error;

  Slot<std::optional<CheckList>> checks;  // none while checks run
  Slot<std::vector<engine::TypePlan>> plans;
  Flag scan_done;
  Slot<std::optional<std::string>> scan_error;
  devices::Ctx ctx;
  engine::SharedLive live;
  Slot<std::optional<bool>> find_my;
  Slot<std::optional<std::string>> password_removal;
  std::string ios_password;

  fs::path backup_dir;
  std::string backup_name;
  bool use_password = false;
  std::string backup_password, backup_password_repeat;
  parts::Job<model::Result<DeviceInfo>> prepare_job;
  parts::Job<BackupList> list_job;
  parts::Job<model::Result<void>> delete_job;
  parts::Job<Unlocked> unlock_job;
  BackupList backups;
  std::optional<std::size_t> restore_choice, delete_confirm, deleting;
  std::string unlock_password;
  std::optional<std::string> unlock_error;
  std::optional<std::string> restore_error;
  std::optional<DeviceInfo> restore_target;
  // The folder dialog of the backup and restore pages runs in `folder_job`, so the window goes on
  // drawing while it is open; a desktop without one gets a typed path, `folder_typed`, while set.
  parts::Job<platform::FolderPick> folder_job;
  std::optional<std::string> folder_typed;

  std::optional<wifi::ImportServer> handover;  // dropping it stops the server
  std::optional<std::string> handover_error;
  std::optional<ImTextureID> qr_texture;  // freed by whoever replaces or drops it

  // Content page: for each plan of the `plans` cell named by `cell`, its number of items and
  // whether one of them is WhatsApp. A scanned plan's items do not change, so each is looked
  // through once and not in every frame.
  struct AppsSeen {
    std::weak_ptr<const void> cell;
    std::vector<std::optional<std::pair<std::size_t, bool>>> whatsapp;
  } apps_seen;

  std::optional<model::ContentType> expanded_kind;    // content page
  std::optional<model::ContentType> expanded_result;  // summary page
  bool confirm_cancel = false;
  bool clone_confirmed = false;
  bool usb_help_open = false;
  bool style_set = false;

  // How the workers reach devices and folders and get their threads.
  Services services = Services::system();
  // What the pages start on the window thread: the hand-over server and the folder dialog.
  std::function<model::Result<wifi::ImportServer>(std::string vcard, std::string ics)> start_handover = wifi::start;
  std::shared_ptr<platform::FolderPicker> folder_picker = platform::system_folder_picker();

  // Picture mode.
  std::optional<fs::path> picture_path;
  std::uint32_t frames = 0;
  std::chrono::steady_clock::time_point picture_clock;
  bool picture_requested = false;
  Flag picture_done;
  // Set once a picture is in the file; the start-up shares it (set when the picture drawn without
  // a window was saved) and ends with 1 when it stays unset.
  Flag picture_saved;

  // The window's close button in this frame: `asked` is set by the window before `draw`, and
  // `refused` by `draw` when the window is to stay open.
  struct Close {
    bool asked = false;
    bool refused = false;
  } close;
};

// "Backup DD.MM.YYYY HH-MM" of the UTC time `now_ms`; a time before 1970 counts as 1970-01-01 00:00.
std::string default_backup_name(std::int64_t now_ms);
// The profile's "Documents" folder (the temporary folder without a profile) with "Velunor Backups".
fs::path default_backup_dir();

// Sets the watcher's stop flag and waits, looking every `step`, until it reports stopped or
// `limit` has passed; true when it stopped.
bool stop_watcher(const watch::Shared& watch, std::chrono::milliseconds limit,
                  std::chrono::milliseconds step = WATCHER_STOP_STEP);

}  // namespace velunor::ui
