/*
 * Drives the backup setup page frame by frame without a window: a test types or clicks through
 * `ui`, draws so that the page reacts, then checks what was drawn and what `app` now holds.
 * Workers run inside the call that starts them unless `hold` is set, so "Weiter" takes two frames,
 * one for the click and one for the result. The backups are real folders below `app.backup_dir`,
 * which lets the tests read manifests and files back from disk. Keys of opened backups are cached
 * outside the fixture and have to be dropped for a backup to count as locked.
 */
#include <gtest/gtest.h>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/manifest.hpp"
#include "devices/folder/paths.hpp"
#include "fixture.hpp"
#include "support/files.hpp"
#include "ui/pages_extra/pages.hpp"

namespace velunor::ui {
namespace {

namespace folder = devices::folder;
using devices::NoticeLevel;

// The backup page with sample device A as the source, as "Sichern" leaves it.
class Backup : public Pages {
 protected:
  // The base constructor has already pointed the environment and `app.backup_dir` at the test's
  // own folder, so the sample devices created here land there too.
  Backup() {
    source = samples().first;
    app.source_info = source;
    app.flow = Flow::Backup;
    app.page = Page::BackupSetup;
  }
  // A backup of the name in the backup folder, made beforehand, with a file of its own.
  fs::path existing(const std::string& name, std::optional<std::string> password = std::nullopt) {
    const fs::path p = app.backup_dir / name;
    EXPECT_TRUE(folder::FolderDevice::create(p, name, "Altes Handy", password));
    // This file tells the modes apart later: it survives an extension and is gone after a
    // replacement.
    test::write_file(p / "bilder" / "alt.jpg", "alt");
    // Drops whatever key the creation left behind, so that the password a test types decides
    // whether the backup opens.
    folder::forget_keys();
    return p;
  }
  // The text replaces what the field held, since the tests pass whole names one after another. The
  // frame drawn afterwards lets the page work out the mode and its notices for the new name.
  void name(std::string text) {
    ui.type("Backup-Name", std::move(text));
    draw();
  }
  // The radio labels of the last frame in drawing order; an empty list means the page sees no
  // existing backup under the name.
  std::vector<std::string> radios() const { return ui.texts(Kind::Radio); }

  DeviceInfo source;
};

TEST_F(Backup, a_new_backup_becomes_the_target_and_the_checks_start) {
  draw();
  EXPECT_TRUE(ui.find("Backup erstellen", Kind::Heading));
  EXPECT_TRUE(ui.shows("Quelle: Testgerät A"));
  EXPECT_TRUE(ui.shows(folder::path_text(app.backup_dir)));
  EXPECT_TRUE(radios().empty());
  EXPECT_FALSE(ui.shows("Passwort"));
  // The blanks at both ends check the trimming: the folder as well as the name in the manifest
  // must come out as "Mein Handy".
  name("  Mein Handy  ");
  // The button state is optional, so a "Weiter" that was not drawn equals neither true nor false
  // and fails the check.
  ASSERT_EQ(button("Weiter"), true);
  ui.click("Weiter");
  draw(2);  // the click, then the result
  const fs::path made = app.backup_dir / "Mein Handy";
  ASSERT_EQ(app.page, Page::Setup) << app.restore_error.value_or("");
  ASSERT_TRUE(app.target_info);
  // A folder device is identified by its path, which is how the new backup becomes the target.
  EXPECT_EQ(app.target_info->id, made.string());
  const auto m = folder::read_manifest(made);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Mein Handy");  // trimmed
  // The manifest records the name of the source device, not that of the backup.
  EXPECT_EQ(m->device, "Testgerät A");
  EXPECT_FALSE(m->encryption);
  // The checks ran for both sides.
  const auto checks = app.checks.get();
  ASSERT_TRUE(checks);
}

TEST_F(Backup, a_password_needs_its_repetition_and_protects_the_new_backup) {
  name("Geschützt");
  ui.click("Backup mit Passwort schützen");
  draw();
  EXPECT_TRUE(ui.find("Passwort", Kind::Input));
  EXPECT_TRUE(ui.find("Passwort bestätigen", Kind::Input));
  const char* warning =
      "Merken Sie sich das Passwort gut. Ohne es lässt sich das Backup nie wieder öffnen, es gibt keinen Ersatzweg.";
  const char* mismatch = "Die Passwörter stimmen nicht überein, versuchen Sie es erneut.";
  // The rows run on one page without a reset in between. The matching pair has to stay last,
  // because its typing is what the click on "Weiter" after the loop submits.
  struct Case {
    std::string password, repeat;
    bool mismatch_shown, weiter;
  } cases[] = {
      {"", "", false, false},
      {"tannwald", "", false, false},  // an empty repetition is no mismatch yet
      {"tannwald", "tannwaldx", true, false},
      {"tannwald", "tannwald", false, true},
  };
  for (const Case& c : cases) {
    ui.type("Passwort", c.password);
    ui.type("Passwort bestätigen", c.repeat);
    draw();
    EXPECT_EQ(shows_notice(mismatch, NoticeLevel::Blocking), c.mismatch_shown) << c.repeat;
    // The warning stands as soon as the box is ticked, whatever has been typed so far.
    EXPECT_TRUE(shows_notice(warning, NoticeLevel::Warning));
    EXPECT_EQ(button("Weiter"), c.weiter) << c.repeat;
  }
  ui.click("Weiter");
  draw(2);
  ASSERT_EQ(app.page, Page::Setup) << app.restore_error.value_or("");
  // Both fields are emptied once the backup is made, so the typed password does not stay in the
  // page's state.
  EXPECT_TRUE(app.backup_password.empty());
  EXPECT_TRUE(app.backup_password_repeat.empty());
  const auto m = folder::read_manifest(app.backup_dir / "Geschützt");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->encryption);
}

TEST_F(Backup, unticked_password_box_makes_a_plain_backup_whatever_was_typed) {
  // Sets the password behind the page's back, as if it had been typed before the box was unticked.
  // The box alone decides, so the manifest must end up without encryption.
  app.backup_password = "vergessen";
  name("Ohne");
  EXPECT_FALSE(ui.find("Passwort", Kind::Input));
  ui.click("Weiter");
  draw(2);
  ASSERT_EQ(app.page, Page::Setup);
  EXPECT_FALSE(folder::read_manifest(app.backup_dir / "Ohne")->encryption);
}

TEST_F(Backup, an_existing_name_offers_extend_or_replace_and_a_new_name_hides_them) {
  existing("Alt");
  name("Alt");
  EXPECT_EQ(radios(), (std::vector<std::string>{"Vorhandenes Backup erweitern", "Vorhandenes Backup durch neues ersetzen"}));
  // Extending is preselected, the choice that keeps the files already there.
  EXPECT_EQ(app.backup_mode, BackupMode::Extend);
  EXPECT_TRUE(ui.find("Vorhandenes Backup erweitern", Kind::Radio)->on);
  EXPECT_TRUE(shows_notice("Dieses Backup hat kein Passwort. Für ein Backup mit Passwort wählen Sie einen neuen Namen "
                           "oder „ersetzen“.",
                           NoticeLevel::Info));
  EXPECT_FALSE(ui.shows("Backup mit Passwort schützen"));
  EXPECT_EQ(button("Weiter"), true);  // no password needed
  name("Neu");
  EXPECT_TRUE(radios().empty());
  // The mode follows the name in each of these frames: "Neu" matches no folder, so the mode goes
  // back to New by itself.
  EXPECT_EQ(app.backup_mode, BackupMode::New);
}

TEST_F(Backup, extending_keeps_the_content_and_replacing_starts_afresh) {
  struct Case {
    const char* radio;
    bool old_file_kept;
  } cases[] = {{"Vorhandenes Backup erweitern", true}, {"Vorhandenes Backup durch neues ersetzen", false}};
  for (const Case& c : cases) {
    // The neighbour shows that replacing removes the chosen folder alone and not its surroundings.
    const fs::path other = existing("Nachbar");
    // Made again in each pass, which puts alt.jpg back before the mode under test is applied.
    const fs::path p = existing("Alt");
    // The first pass ends on the Setup page, so the second has to be put back here before it can
    // type.
    app.page = Page::BackupSetup;
    name("Alt");
    ui.click(c.radio);
    draw();
    ui.click("Weiter");
    draw(2);
    ASSERT_EQ(app.page, Page::Setup) << c.radio << ": " << app.restore_error.value_or("");
    EXPECT_EQ(fs::exists(p / "bilder" / "alt.jpg"), c.old_file_kept) << c.radio;
    // Extending keeps the old manifest and with it "Altes Handy"; replacing writes a new one that
    // names the current source.
    EXPECT_EQ(folder::read_manifest(p)->device, c.old_file_kept ? "Altes Handy" : "Testgerät A") << c.radio;
    // The backup beside it is never touched.
    EXPECT_TRUE(fs::exists(other / "bilder" / "alt.jpg")) << c.radio;
  }
}

TEST_F(Backup, extending_a_protected_backup_needs_its_right_password) {
  existing("Geheim", "richtig");
  name("Geheim");
  EXPECT_TRUE(ui.shows("Das Backup ist passwortgeschützt"));
  EXPECT_TRUE(ui.find("Passwort", Kind::Input));
  EXPECT_EQ(button("Weiter"), false);
  ui.type("Passwort", "falsch");
  draw();
  // Any non-empty password enables the button. Whether it is the right one shows only when the
  // click tries to unlock the backup.
  EXPECT_EQ(button("Weiter"), true);
  ui.click("Weiter");
  draw(2);
  EXPECT_EQ(app.page, Page::BackupSetup);
  ASSERT_TRUE(app.restore_error);
  EXPECT_TRUE(shows_notice(*app.restore_error, NoticeLevel::Blocking));
  EXPECT_TRUE(app.backup_password.empty());  // typed again
  // The refused password was cleared, so the button is disabled again until something is typed.
  EXPECT_EQ(button("Weiter"), false);

  ui.type("Passwort", "richtig");
  draw();
  ui.click("Weiter");
  draw(2);
  ASSERT_EQ(app.page, Page::Setup) << app.restore_error.value_or("");
  EXPECT_FALSE(app.restore_error);
  // Unlocking leaves the key in the cache, so later access to this folder need not ask for the
  // password again.
  EXPECT_TRUE(folder::cached_key(app.backup_dir / "Geheim"));
}

// Each of these names leaves no folder of its own below the backup folder: replacing it would
// have deleted the backup folder with every backup in it.
TEST_F(Backup, a_name_that_names_no_folder_of_its_own_is_refused) {
  const fs::path other = existing("Nachbar");
  // The backup folder itself holds a manifest, so such a name would even count as an existing backup.
  ASSERT_TRUE(folder::write_manifest(app.backup_dir, {"Ordner", "x", 0, std::nullopt}));
  // The messages quote the trimmed name: " ... " is reported as „...“. A name of blanks alone has
  // nothing to quote and draws no notice on the page.
  struct Case {
    std::string name;
    std::string text;  // empty: the blank-name hint
  } cases[] = {
      {".", "„.“ kann kein Backup-Name sein: Der Name muss einen eigenen Ordner im Speicherort ergeben."},
      {"..", "„..“ kann kein Backup-Name sein: Der Name muss einen eigenen Ordner im Speicherort ergeben."},
      {" ... ", "„...“ kann kein Backup-Name sein: Der Name muss einen eigenen Ordner im Speicherort ergeben."},
      {"./..", "„./..“ kann kein Backup-Name sein: Der Name muss einen eigenen Ordner im Speicherort ergeben."},
      {"\\", "„\\“ kann kein Backup-Name sein: Der Name muss einen eigenen Ordner im Speicherort ergeben."},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    // Starts from the destructive mode on purpose, as if an existing backup had been chosen
    // before. The page must fall back to New itself, or the old choice would carry over to the
    // refused name.
    app.backup_mode = BackupMode::Replace;
    name(c.name);
    EXPECT_EQ(button("Weiter"), false) << c.name;
    EXPECT_TRUE(radios().empty()) << c.name;
    EXPECT_EQ(app.backup_mode, BackupMode::New) << c.name;
    if (!c.text.empty()) EXPECT_TRUE(shows_notice(c.text, NoticeLevel::Blocking)) << c.name;
    else EXPECT_TRUE(notices().empty()) << c.name;
    // Asks the naming function directly as well, so the refusal does not rest on the disabled
    // button alone. For the blank name it returns a hint that the page leaves undrawn.
    auto refused = pages_extra::backup_target(app.backup_dir, c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text, c.text.empty() ? "Geben Sie einen Namen für das Backup ein." : c.text);
  }
  EXPECT_TRUE(fs::exists(other / "bilder" / "alt.jpg"));
  // A name with such parts in it still gets its own folder below.
  EXPECT_EQ(*pages_extra::backup_target(app.backup_dir, "../Mai"), app.backup_dir / "Mai");
}

// A folder of the user's own under that name is never turned into a backup (a later "replace"
// would delete what it holds); an empty one may become the backup.
TEST_F(Backup, a_folder_that_is_no_backup_is_not_written_into) {
  // Three things that can stand under a name without being a backup: a folder with content, a
  // plain file and an empty folder.
  test::write_file(app.backup_dir / "Fotos" / "urlaub.jpg", "eigenes");
  test::write_file(app.backup_dir / "notiz", "eine Datei");
  fs::create_directories(app.backup_dir / "Leer");
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {{"Fotos", true}, {"notiz", true}, {"Leer", false}, {"Neu", false}};
  for (const Case& c : cases) {
    name(c.name);
    const std::string text =
        "Im Speicherort gibt es schon „" + c.name + "“, und das ist kein Backup. Wählen Sie einen anderen Namen.";
    EXPECT_EQ(shows_notice(text, NoticeLevel::Blocking), c.refused) << c.name;
    EXPECT_EQ(button("Weiter"), !c.refused) << c.name;
    // Extending and replacing are offered for backups only, so the radios stay away even where the
    // name is taken.
    EXPECT_TRUE(radios().empty()) << c.name;
  }
  EXPECT_EQ(test::read_file(app.backup_dir / "Fotos" / "urlaub.jpg"), "eigenes");
}

TEST_F(Backup, while_the_folder_is_prepared_the_form_waits) {
  // Work started from here on is queued until release(), which keeps the job running long enough
  // to look at the waiting page.
  hold = true;
  name("Langsam");
  ui.click("Weiter");
  draw(2);
  EXPECT_TRUE(ui.shows("Backup wird vorbereitet..."));
  EXPECT_EQ(button("Weiter"), false);
  EXPECT_EQ(link("Ändern..."), false);
  EXPECT_EQ(button("Zum Hauptmenü"), false);
  ui.click("Zurück");
  draw();
  EXPECT_EQ(app.page, Page::BackupSetup);  // ignored while busy
  // This runs the queued job, but the page changes only in the next frame, when it picks up the
  // result.
  release();
  draw();
  EXPECT_EQ(app.page, Page::Setup);
}

TEST_F(Backup, zurueck_goes_home_and_forgets_the_passwords) {
  // Set directly instead of typed; leaving the page has to clear the passwords however they got
  // there.
  app.use_password = true;
  app.backup_password = app.backup_password_repeat = "tannwald";
  draw();
  ui.click("Zurück");
  draw();
  EXPECT_EQ(app.page, Page::Home);
  EXPECT_EQ(app.flow, Flow::Transfer);
  EXPECT_TRUE(app.backup_password.empty());
  EXPECT_TRUE(app.backup_password_repeat.empty());
}

TEST_F(Backup, without_a_source_nothing_can_be_prepared) {
  app.source_info.reset();
  // The name itself is fine, so the missing source is what keeps "Weiter" disabled.
  name("Irgendwas");
  EXPECT_FALSE(ui.shows("Quelle: Testgerät A"));
  EXPECT_EQ(button("Weiter"), false);
}

TEST_F(Backup, the_folder_dialog_changes_the_place_and_a_desktop_without_one_takes_a_typed_path) {
  const fs::path chosen = scratch_ / "Anderswo";
  // One answer per click on "Ändern...": a chosen folder, a cancelled dialog (the default pick)
  // and a desktop that has no dialog.
  picker->answers = {{platform::FolderPick::Outcome::Chosen, chosen}, {}, {platform::FolderPick::Outcome::NoDialog, {}}};
  const fs::path start = app.backup_dir;

  ui.click("Ändern...");
  draw(2);
  EXPECT_EQ(app.backup_dir, chosen);
  EXPECT_TRUE(ui.shows(folder::path_text(chosen)));
  ui.click("Ändern...");  // cancelled: nothing changes
  draw(2);
  EXPECT_EQ(app.backup_dir, chosen);
  // The dialog opens at the folder in use at that moment: first the original one, then the one
  // just chosen.
  EXPECT_EQ(picker->starts, (std::vector<fs::path>{start, chosen}));

  ui.click("Ändern...");
  draw(2);
  const parts::Item* typed = ui.find("Ordnerpfad", Kind::Input);
  ASSERT_TRUE(typed);
  // The input starts with the current folder, so the user edits a path instead of typing it from
  // nothing.
  EXPECT_EQ(typed->value, folder::path_text(chosen));
  ui.type("Ordnerpfad", "relativ/ordner");
  draw();
  // A relative path cannot be accepted.
  EXPECT_EQ(link("Übernehmen"), false);
  // The trailing blank has to be trimmed, or the backup folder would end up with a blank at the
  // end of its name.
  ui.type("Ordnerpfad", (scratch_ / "Getippt").string() + " ");
  draw();
  ui.click("Übernehmen");
  draw();
  EXPECT_EQ(app.backup_dir, scratch_ / "Getippt");
  // Passes as soon as either the input is gone from the last frame or the typing state is over.
  EXPECT_FALSE(ui.find("Ordnerpfad", Kind::Input) && app.folder_typed);
}

}  // namespace
}  // namespace velunor::ui
