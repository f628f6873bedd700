/*
 * Drives the restore page frame by frame without a window, from reading the backup folder through
 * selecting, deleting and unlocking to the Setup page. The fixture writes real backups with fixed
 * creation times, because rows, selection, delete question and running deletion are addressed by
 * an index into the list sorted newest first. Workers run at once unless `hold` is set, which the
 * tests use to look at the page while it is busy. The last test joins both pages: it backs up one
 * sample device and restores it onto the other.
 */
#include <gtest/gtest.h>

#include <set>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/manifest.hpp"
#include "devices/folder/paths.hpp"
#include "fixture.hpp"
#include "model/format.hpp"
#include "support/files.hpp"

namespace velunor::ui {
namespace {

namespace folder = devices::folder;
using devices::DeviceKind;
using devices::DevState;
using devices::NoticeLevel;

constexpr std::int64_t NOV_2023 = 1'700'000'000'000;  // 14.11.2023 22:13:20 UTC
constexpr std::int64_t JAN_2025 = 1'735'732'800'000;  // 01.01.2025 12:00 UTC

class Restore : public Pages {
 protected:
  // A backup in the backup folder made at `created_ms`, with a file of its own.
  fs::path backup(const std::string& name, std::int64_t created_ms, std::optional<std::string> password = std::nullopt) {
    const fs::path p = app.backup_dir / name;
    EXPECT_TRUE(folder::FolderDevice::create(p, name, "Handy " + name, password));
    auto m = folder::read_manifest(p);
    // Creation sets a time of its own, so the manifest is rewritten with the one the test needs
    // for a known order and date text.
    m->created_ms = created_ms;
    EXPECT_TRUE(folder::write_manifest(p, *m));
    test::write_file(p / "bilder" / "bild.jpg", std::string(3000, 'x'));
    // Without this, a protected backup could be open already through a key left over from its
    // creation.
    folder::forget_keys();
    return p;
  }
  // Entering starts the reading of the list; unless `hold` is set, the reading is over by the time
  // this returns.
  void enter() {
    app.go_restore_select();
    draw();
  }
  // The clickable areas are the backup rows, labelled with the backup's name in list order.
  std::vector<std::string> rows() const { return ui.texts(Kind::Area); }
  std::vector<std::string> options() const { return ui.texts(Kind::Option); }
  // Chooses the device whose drop-down entry is `entry`.
  void choose_target(const std::string& entry) {
    // One frame handles the click. Callers that check how the page looks with the new target draw
    // once more.
    ui.click(entry);
    draw();
  }
};

TEST_F(Restore, backups_are_listed_newest_first_and_the_newest_is_selected) {
  // "Alt" comes first both by name and by creation, so a list starting with "Neu" proves the order
  // by the time in the manifest.
  const fs::path old_one = backup("Alt", NOV_2023, "geheim");
  const fs::path new_one = backup("Neu", JAN_2025);
  test::write_file(app.backup_dir / "kein-backup" / "x.txt", "x");  // no manifest: not listed
  enter();
  EXPECT_TRUE(ui.find("Backup auswählen", Kind::Heading));
  EXPECT_TRUE(ui.shows(folder::path_text(app.backup_dir)));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Neu", "Alt"}));
  EXPECT_EQ(app.restore_choice, 0u);
  EXPECT_TRUE(ui.shows("01.01.2025 12:00 UTC  ·  Handy Neu  ·  " + model::fmt_size(folder::dir_size(new_one))));
  EXPECT_TRUE(ui.shows("14.11.2023 22:13 UTC  ·  Handy Alt  ·  " + model::fmt_size(folder::dir_size(old_one))));
  EXPECT_EQ(ui.texts(Kind::Pill), std::vector<std::string>{"Passwort"});  // only the protected one
  // One link for the folder and one "Löschen" for each of the two rows.
  EXPECT_EQ(ui.texts(Kind::Link), (std::vector<std::string>{"Anderer Ordner...", "Löschen", "Löschen"}));
  // The unprotected newest one asks for no password.
  EXPECT_FALSE(ui.find("Passwort", Kind::Input));
}

TEST_F(Restore, a_time_before_1970_shows_the_earlier_day) {
  // One minute before the epoch. Dividing -60000 by the milliseconds of a day and cutting towards
  // zero would give day 0, 01.01.1970, so the date has to be rounded down.
  backup("Uralt", -60'000);
  enter();
  EXPECT_TRUE(ui.shows("31.12.1969 23:59 UTC  ·  Handy Uralt  ·  " +
                       model::fmt_size(folder::dir_size(app.backup_dir / "Uralt"))));
}

TEST_F(Restore, an_empty_folder_offers_nothing_to_restore) {
  enter();
  EXPECT_TRUE(ui.shows("Keine vorhandenen Backups verfügbar"));
  EXPECT_EQ(button("Weiter"), false);
  EXPECT_EQ(ui.find("Keine verbundenen Geräte", Kind::Choice) != nullptr, true);
  EXPECT_TRUE(options().empty());
}

TEST_F(Restore, while_the_list_is_read_a_spinner_says_so) {
  backup("Neu", JAN_2025);
  // Held before entering, so the reading is still pending. The page must not call the folder empty
  // before it knows.
  hold = true;
  enter();
  EXPECT_TRUE(ui.shows("Backup-Info wird gelesen..."));
  EXPECT_FALSE(ui.shows("Keine vorhandenen Backups verfügbar"));
  release();
  draw();
  EXPECT_EQ(rows(), std::vector<std::string>{"Neu"});
}

TEST_F(Restore, the_target_list_holds_the_devices_and_weiter_needs_a_ready_one) {
  backup("Neu", JAN_2025);
  enter();
  EXPECT_TRUE(ui.find("Keine verbundenen Geräte", Kind::Choice));
  EXPECT_EQ(button("Weiter"), false);

  // A device that still needs something from the user can be chosen as target, but it does not
  // enable "Weiter".
  const DeviceInfo waiting{.id = "serial-1", .name = "Pixel", .state = DevState::attention("Entsperren"),
                           .kind = DeviceKind::Adb};
  app.watch.set_devices({waiting});
  samples();
  draw();
  // Watched devices come before the sample ones, each with its kind in brackets.
  EXPECT_EQ(options(), (std::vector<std::string>{"Pixel  (Android)", "Testgerät A  (Ordner)", "Testgerät B  (Ordner)"}));
  choose_target("Pixel  (Android)");
  EXPECT_EQ(app.target_id, "serial-1");
  draw();
  EXPECT_TRUE(ui.find("Pixel", Kind::Choice));
  EXPECT_TRUE(ui.find("Pixel  (Android)", Kind::Option)->on);
  EXPECT_EQ(button("Weiter"), false);  // not ready
  choose_target("Testgerät B  (Ordner)");
  draw();
  EXPECT_EQ(button("Weiter"), true);
}

TEST_F(Restore, deleting_asks_first_and_only_one_row_asks_at_a_time) {
  backup("Alt", NOV_2023);
  // One second older than "Neu", which fixes the rows as "Neu" 0, "Mitte" 1 and "Alt" 2.
  const fs::path mid = backup("Mitte", JAN_2025 - 1000);
  backup("Neu", JAN_2025);
  enter();
  const char* question = "Möchten Sie dieses Backup wirklich löschen?";
  // The number picks among the links with the same label, not among the rows; the two agree only
  // while no row is asking.
  ui.click("Löschen", 0);
  draw(2);
  EXPECT_EQ(app.delete_confirm, 0u);
  EXPECT_TRUE(ui.shows(question));
  EXPECT_EQ(ui.find("Ja, löschen", Kind::Link)->colour, parts::RED);
  // "Löschen" on another row moves the question there.
  ui.click("Löschen", 0);  // the first "Löschen" now belongs to row 1
  draw(2);
  EXPECT_EQ(app.delete_confirm, 1u);
  // Row 1 shows "Nein" and "Ja, löschen" in place of its "Löschen", while rows 0 and 2 keep
  // theirs.
  EXPECT_EQ(ui.texts(Kind::Link), (std::vector<std::string>{"Anderer Ordner...", "Löschen", "Nein", "Ja, löschen", "Löschen"}));
  ui.click("Nein");
  draw(2);
  EXPECT_FALSE(app.delete_confirm);
  EXPECT_FALSE(ui.shows(question));

  // Row 1 ("Mitte") for real, while the selection is row 0.
  ui.click("Löschen", 1);
  draw(2);
  // Held only now, so that the confirmed deletion stays pending and its busy state can be checked.
  hold = true;
  ui.click("Ja, löschen");
  draw(2);
  EXPECT_EQ(app.deleting, 1u);
  EXPECT_TRUE(ui.shows("Wird gelöscht..."));
  EXPECT_FALSE(ui.find("Löschen", Kind::Link));  // no other row offers it meanwhile
  EXPECT_EQ(button("Weiter"), false);
  release();
  draw(2);
  EXPECT_FALSE(fs::exists(mid));
  EXPECT_FALSE(app.deleting);
  EXPECT_FALSE(app.restore_error);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Neu", "Alt"}));
}

TEST_F(Restore, deleting_the_selected_backup_selects_the_newest_left) {
  backup("Alt", NOV_2023);
  backup("Neu", JAN_2025);
  enter();
  ui.click("Alt");
  draw(2);
  EXPECT_EQ(app.restore_choice, 1u);
  ui.click("Löschen", 1);
  draw(2);
  ui.click("Ja, löschen");
  // Three frames cover the click, the finished deletion and the redrawn list.
  draw(3);
  EXPECT_EQ(rows(), std::vector<std::string>{"Neu"});
  // The selection was index 1, which no longer exists with a single row left, so it has to move to
  // 0.
  EXPECT_EQ(app.restore_choice, 0u);
  ui.click("Löschen");
  draw(2);
  ui.click("Ja, löschen");
  draw(3);
  EXPECT_TRUE(rows().empty());
  // With no row left the selection is empty rather than 0, which would point at nothing.
  EXPECT_FALSE(app.restore_choice);
}

TEST_F(Restore, a_protected_backup_is_unlocked_with_its_right_password_only) {
  const fs::path p = backup("Geheim", JAN_2025, "richtig");
  backup("Alt", NOV_2023);
  samples();
  enter();
  // A ready target rules out the other reason for a disabled "Weiter", leaving the missing
  // password.
  choose_target("Testgerät B  (Ordner)");
  draw();
  EXPECT_TRUE(ui.shows("Das Backup ist passwortgeschützt"));
  EXPECT_EQ(button("Weiter"), false);  // no password yet

  ui.type("Passwort", "falsch");
  draw();
  ui.click("Weiter");
  draw(2);
  EXPECT_EQ(app.page, Page::RestoreSelect);
  ASSERT_TRUE(app.unlock_error);
  EXPECT_TRUE(shows_notice(*app.unlock_error, NoticeLevel::Blocking));
  EXPECT_TRUE(app.unlock_password.empty());
  // A failed attempt must not leave a key behind, or the backup would count as unlocked.
  EXPECT_FALSE(folder::cached_key(p));

  // Selecting another row and back clears the error and the typing.
  ui.type("Passwort", "etwas");
  draw();
  ui.click("Alt");
  draw(2);
  EXPECT_FALSE(app.unlock_error);
  EXPECT_FALSE(ui.find("Passwort", Kind::Input));
  ui.click("Geheim");
  draw(2);
  EXPECT_TRUE(app.unlock_password.empty());

  // Keeps the password check pending so that its message and the blocked navigation can be seen.
  hold = true;
  ui.type("Passwort", "richtig");
  draw();
  ui.click("Weiter");
  draw(2);
  EXPECT_TRUE(ui.shows("Passwort wird überprüft..."));
  EXPECT_EQ(button("Weiter"), false);
  ui.click("Zurück");
  draw();
  EXPECT_EQ(app.page, Page::RestoreSelect);  // ignored while unlocking
  release();
  draw();
  ASSERT_EQ(app.page, Page::Setup) << app.unlock_error.value_or("");
  EXPECT_EQ(app.source_info->id, p.string());
  EXPECT_EQ(app.target_info->name, "Testgerät B");
  // The key stays cached after the page is left, ready for reading the protected source.
  EXPECT_TRUE(folder::cached_key(p));
}

TEST_F(Restore, another_folder_from_the_dialog_is_listed_at_once) {
  backup("Hier", JAN_2025);
  const fs::path elsewhere = scratch_ / "Anderswo";
  ASSERT_TRUE(folder::FolderDevice::create(elsewhere / "Dort", "Dort", "Tablet", std::nullopt));
  enter();
  // Opens the delete question on row 0 first. It is bound to an index, so if it outlived the
  // change of folder it would ask about "Dort" instead of "Hier".
  ui.click("Löschen");
  draw(2);
  picker->answers = {{platform::FolderPick::Outcome::Chosen, elsewhere}};
  ui.click("Anderer Ordner...");
  draw(2);
  EXPECT_EQ(app.backup_dir, elsewhere);
  EXPECT_FALSE(app.delete_confirm);
  EXPECT_EQ(rows(), std::vector<std::string>{"Dort"});
}

TEST_F(Restore, zurueck_goes_home) {
  enter();
  app.unlock_password = "etwas";
  ui.click("Zurück");
  draw();
  EXPECT_EQ(app.page, Page::Home);
  EXPECT_EQ(app.flow, Flow::Transfer);
  EXPECT_TRUE(app.unlock_password.empty());
}

// The whole road with the sample devices: sample A saved into a backup through the backup page,
// then that backup restored onto sample B through the restore page.
TEST_F(Restore, a_backup_of_one_sample_device_restores_onto_the_other) {
  const auto [a, b] = samples();
  // The names of a device's contacts as a set, so order and duplicates do not matter. A failed
  // read gives an empty set, which is why the source is checked below for being non-empty.
  const auto contacts_of = [](const DeviceInfo& d) {
    auto dev = folder::FolderDevice::open(d.id);
    EXPECT_TRUE(dev);
    auto records = (*dev)->read_records(model::ContentType::Contacts, devices::Ctx());
    std::set<std::string> names;
    if (records)
      for (const auto& c : std::get<std::vector<model::Contact>>(records->data)) names.insert(c.name);
    return names;
  };
  // Takes the flow from the Setup page through scan and transfer. No frame is drawn in between,
  // because the workers run at once and each step has finished when its call returns.
  const auto run = [&] {
    ASSERT_EQ(app.page, Page::Setup);
    app.go_content();
    ASSERT_TRUE(app.scan_done.get());
    ASSERT_FALSE(app.scan_error.get()) << *app.scan_error.get();
    app.start_transfer();
    ASSERT_TRUE(app.live.copy().finished);
  };

  app.source_info = a;
  app.flow = Flow::Backup;
  app.backup_name = "Sicherung";
  app.page = Page::BackupSetup;
  draw();
  ui.click("Weiter");
  draw(2);
  run();
  const fs::path saved = app.backup_dir / "Sicherung";
  // These two checks give the later comparisons their meaning: with empty or equal contacts, a
  // transfer that copied nothing would pass as well.
  ASSERT_FALSE(contacts_of(a).empty());
  ASSERT_FALSE(contacts_of(a) == contacts_of(b));
  // The backup was new, so it must hold exactly the contacts of the source.
  EXPECT_EQ(contacts_of(*app.target_info), contacts_of(a));

  app.go_restore_select();
  draw();
  EXPECT_EQ(rows(), std::vector<std::string>{"Sicherung"});
  choose_target("Testgerät B  (Ordner)");
  ui.click("Weiter");
  draw(2);
  EXPECT_EQ(app.source_info->id, saved.string());
  EXPECT_EQ(app.target_info->id, b.id);
  // Read before the restore, since the transfer changes this device.
  const std::set<std::string> before = contacts_of(b);
  run();
  const std::set<std::string> after = contacts_of(b);
  // Restoring adds to the target: the contacts of the source must have arrived and those already
  // there must remain.
  for (const std::string& name : contacts_of(a)) EXPECT_TRUE(after.contains(name)) << name;
  for (const std::string& name : before) EXPECT_TRUE(after.contains(name)) << name;
}

}  // namespace
}  // namespace velunor::ui
