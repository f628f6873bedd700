// The named example states: every important page without real phones, built from the two sample
// folders and fixed example data. Some states start the real background work on the samples.
#include <filesystem>
#include <fmt/format.h>
#include <string_view>

#include "devices/folder/folder_device.hpp"
#include "engine/samples.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui {

namespace {

using devices::DeviceKind;
using devices::DevState;
using engine::TypeResult;
using model::ContentType;

// Puts App into a fixed state picked by name, so that a page can be shown without a phone.
// App::demo_screen first makes the first two test devices source and target, then one branch sets
// the page and what that page reads: made-up devices, plans or a Live. The branches that call
// run_checks, go_content or go_restore_select start real worker threads on copies of App's fields,
// so those fields have to be set before the call. A name that matches no branch changes nothing
// beyond the device selection.
DeviceInfo demo_phone_a() {
  DeviceInfo d;
  d.id = "demo:handy-a";
  d.name = "Beispiel-Handy mit einem recht langen Namen";
  d.model = "Modell X1";
  d.serial = "S1";
  d.total_bytes = 512'000'000'000;
  d.free_bytes = 158'000'000'000;
  d.kind = DeviceKind::Wpd;
  return d;
}

DeviceInfo demo_phone_b() {
  DeviceInfo d;
  d.id = "demo:handy-b";
  d.name = "Android-Gerät S2";
  d.serial = "S2";
  d.state = DevState::attention("Tippen Sie am Handy auf „Zulassen“, um USB-Debugging für diesen Computer zu erlauben.");
  d.kind = DeviceKind::Adb;
  return d;
}

model::FileItem demo_picture(std::uint64_t i) {
  // The remainder spreads the pictures over 40 folders: picture 85 becomes
  // DCIM/Ordner5/foto_85.jpg, and 40'000 pictures make 1'000 per folder.
  return {fmt::format("DCIM/Ordner{}/foto_{}.jpg", i % 40, i), "", 3'000'000};
}

constexpr std::uint64_t MANY_PICTURES = 40'000;

engine::TypePlan many_pictures() {
  engine::TypePlan plan = engine::TypePlan::empty(ContentType::Pictures, devices::Support::yes());
  plan.files.reserve(MANY_PICTURES);
  for (std::uint64_t i = 0; i < MANY_PICTURES; ++i) plan.files.push_back(demo_picture(i));
  plan.count = MANY_PICTURES;
  // Written out rather than summed, so it must follow the loop: 40'000 pictures of 3'000'000 bytes
  // each. A change to MANY_PICTURES or to the size in demo_picture needs a change here too.
  plan.bytes = 120'000'000'000;
  plan.chosen = true;
  // After the files are in place; the folder list of the content page is drawn from plan.stats,
  // not from plan.files.
  plan.refresh_stats();
  return plan;
}

std::vector<TypeResult> demo_results() {
  TypeResult contacts{.label = "Kontakte", .ok = 412, .duplicates = 18, .kind = ContentType::Contacts};
  TypeResult pictures{.label = "Bilder",
                      .details = {{"DCIM/Camera/foto_17.jpg", "Lesefehler"}},
                      .ok = 2871,
                      .duplicates = 12,
                      .failed = 2,
                      .kind = ContentType::Pictures};
  TypeResult messages{
      .label = "Nachrichten",
      .note = "Apple lässt Nachrichten nur beim Klonen eines anderen iPhones zu. Sie bleiben im Backup als Textdatei erhalten.",
      .unsupported = 960,
      .kind = ContentType::Messages};
  return {contacts, pictures, messages};
}

void finished_run(engine::Live& l) {
  // Replaces the whole value, so nothing of an earlier run stays beside the fields set below.
  l = engine::Live{};
  l.results = demo_results();
  l.elapsed_secs = 754;
  l.finished = true;
}

void running_transfer(engine::Live& l) {
  l = engine::Live{};
  l.eta = 190;
  l.phase = "Übertragung läuft";
  l.type_label = "Bilder";
  l.current_item = "foto_007.jpg";
  l.results = {TypeResult{.label = "Kontakte", .ok = 2, .duplicates = 1, .kind = ContentType::Contacts}};
  // 620 of 1000 bytes puts the run at 62 percent, close to the 6 of 10 items below.
  l.done_bytes = 620;
  l.total_bytes = 1000;
  l.done_items = 6;
  l.total_items = 10;
  l.elapsed_secs = 310;
}

// Two backups of the same phone, one of them protected; made anew each time, since the sample
// folders' root is made afresh before. A failure leaves the list to whatever the folder holds.
void demo_backups(App& app) {
  const std::filesystem::path root = engine::test_root();
  // Without a sample root backup_dir keeps its value, and the restore page lists that folder.
  if (root.empty()) return;
  const std::filesystem::path backups = root / "backups";
  (void)devices::folder::FolderDevice::create(backups / "Backup ohne Passwort", "Backup ohne Passwort",
                                              "Beispiel-Handy", std::nullopt);
  (void)devices::folder::FolderDevice::create(backups / "Backup mit Passwort", "Backup mit Passwort",
                                              "Beispiel-Handy", DEMO_PASSWORD);
  app.backup_dir = backups;
}

}  // namespace

void App::demo_screen(std::string_view name) {
  enable_test_devices();
  if (show_test_devices && !test_devices.empty()) {
    // Id and info are set as a pair: the start functions read source_info and target_info, not the
    // ids.
    source_id = test_devices[0].id;
    source_info = test_devices[0];
    if (test_devices.size() > 1) {
      target_id = test_devices[1].id;
      target_info = test_devices[1];
    }
  }

  if (name == "handy") {
    test_devices = {demo_phone_a(), demo_phone_b()};
    source_id = test_devices[0].id;
    target_id = test_devices[1].id;
  } else if (name == "viele") {
    plans.with([](auto& list) { list.push_back(many_pictures()); });
    // This branch starts no scan that could set the flag, so the content page keeps its spinner
    // and the start button stays disabled.
    scan_done.set(false);
    ctx.say("Videos werden gelesen...");
    page = Page::Content;
  } else if (name == "backup") {
    page = Page::BackupSetup;
  } else if (name == "pruefen") {
    page = Page::Setup;
    run_checks();
  } else if (name == "methode") {
    page = Page::Method;
  } else if (name == "inhalte") {
    go_content();
  } else if (name == "treiber") {
    page = Page::Drivers;
  } else if (name == "passwort") {
    page = Page::BackupSetup;
    use_password = true;
    backup_password = DEMO_PASSWORD;
    backup_password_repeat = "wolkig";
  } else if (name == "abschluss") {
    live.update(finished_run);
    page = Page::Summary;
  } else if (name == "uebertragung") {
    live.update(running_transfer);
    page = Page::Transfer;
  } else if (name == "wiederherstellen") {
    // Has to come before go_restore_select, which copies backup_dir into the listing job it
    // starts.
    demo_backups(*this);
    go_restore_select();
    // Opening the page closes every confirmation; this screen shows the first row's.
    delete_confirm = 0;
  }
}

}  // namespace velunor::ui
