/*
 * Drives the setup page without a real window: a test fills the app's state, draws a frame through
 * page() and reads back the items the frame recorded. Work the app hands to its spawn service
 * lands in `queued`, and run_queued() plays the background thread at the moment the test picks. A
 * click or typed text waits in `ui` until the next drawn frame, so the order is click, draw, then
 * look. The direct-write switch is global to the process, so the fixture saves it at the start and
 * puts it back at the end.
 */
#include <gtest/gtest.h>

#include <map>

#include "devices/ios/ios_device.hpp"
#include "devices/ios_write/enabled.hpp"
#include "engine/fake_device.hpp"
#include "fixture.hpp"
#include "settings/settings.hpp"
#include "support/files.hpp"
#include "ui/pages_start/pages.hpp"

namespace velunor::ui {
namespace {

using devices::DeviceKind;
using devices::Notice;
using devices::NoticeLevel;

// The setup page of a device-to-device run between two chosen devices whose checks answer from
// scripts; threads wait in a queue until the test runs them.
class Setup : public Window {
 protected:
  Setup() {
    // Settings are stored below LOCALAPPDATA, so pointing it into the scratch folder keeps the
    // user's own settings file untouched and lets a test read the written file.
    env_.set("LOCALAPPDATA", (scratch_ / "daten").string());
    // Opening a device looks up its script by id. `s` is a reference into the map, so a device
    // without a script gets a default one that stays there, while a test that wants certain
    // answers has to put its script in before run_queued().
    app.services.open = [this](const DeviceInfo& info) -> model::Result<devices::DevicePtr> {
      auto& s = scripts[info.id];
      if (!s) s = test::script();
      s->info = info;
      return test::device(s);
    };
    // Nothing runs here. The state between starting a check and its end stays still until the test
    // calls run_queued().
    app.services.spawn = [this](std::function<void()> work) { queued.push_back(std::move(work)); };
    app.source_info = phone("a");
    app.target_info = phone("b");
    app.page = Page::Setup;
    was_enabled_ = devices::ios_write::enabled();
  }
  // Runs after a failed expectation too, so a test that flips the switch leaves nothing behind for
  // the tests after it.
  ~Setup() override { devices::ios_write::ENABLED.store(was_enabled_); }

  void run_queued() {
    // The list is moved out first because running work may spawn more, and growing a vector while
    // looping over it invalidates the loop's iterators. Work added meanwhile waits for the next
    // call.
    auto work = std::move(queued);
    queued.clear();
    for (auto& w : work) w();
  }
  // The checks answered with `list`, as the check thread stores them.
  void checked(CheckList list) { app.checks.set(std::move(list)); }
  void page() {
    ui.page([&] { pages_start::setup(app); });
  }

  std::map<std::string, std::shared_ptr<test::FakeScript>> scripts;
  std::vector<std::function<void()>> queued;
  bool was_enabled_ = false;
};

TEST_F(Setup, while_checking_only_the_status_and_the_buttons_show) {
  // This queues the check without running it, so the page is in its checking state. The status
  // text is set by hand on the next line for the same reason.
  app.run_checks();
  app.ctx.say("Quellgerät wird überprüft...");
  page();
  EXPECT_TRUE(ui.find("Geräte einrichten", Kind::Heading));
  EXPECT_TRUE(ui.shows("Vor dem Start wird geprüft, ob beide Geräte bereit sind."));
  EXPECT_TRUE(ui.shows("Quellgerät wird überprüft..."));
  EXPECT_TRUE(ui.texts(Kind::Pill).empty());
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(ui.texts(Kind::Button), (std::vector<std::string>{"Zurück", "Erneut prüfen", "Weiter"}));
  EXPECT_EQ(button("Weiter"), false);

  // The check thread ends: each device shows its notices.
  scripts["a"] = test::script();
  // Only "a" gets a notice of its own. "b" runs on the default script made when it is opened, and
  // its card then shows "Alles in Ordnung." with level 0.
  scripts["a"]->notices = {{"Akku schwach", NoticeLevel::Warning}};
  run_queued();
  page();
  EXPECT_EQ(ui.texts(Kind::Pill), (std::vector<std::string>{"QUELLE", "ZIEL"}));
  EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{"Akku schwach", 1}, {"Alles in Ordnung.", 0}}));
  // A warning informs but does not block, so the way forward opens once results are there.
  EXPECT_EQ(button("Weiter"), true);
}

TEST_F(Setup, device_cards_name_role_details_and_notices_by_display_name) {
  app.source_info->model = "Pixel 8";
  app.source_info->system = "Android 14";
  app.target_info = DeviceInfo{.id = "/b", .name = "Backup", .model = "Backup", .kind = DeviceKind::Folder};
  // Results are matched to cards by the device's name. "Jemand anders" is neither device, so its
  // notice appears nowhere, and "Backup" without an entry counts as in order.
  checked({{"Handy a", {"Bitte entsperren", NoticeLevel::Warning}}, {"Jemand anders", {"fremd", NoticeLevel::Info}}});
  page();
  EXPECT_TRUE(ui.find("QUELLE", Kind::Pill));
  EXPECT_EQ(ui.find("ZIEL", Kind::Pill)->colour, parts::rgb(201, 122, 0));
  EXPECT_EQ(ui.find("QUELLE", Kind::Pill)->colour, parts::NAVY);
  EXPECT_TRUE(ui.shows("Pixel 8  ·  Android 14  ·  Android"));
  // A model equal to the name is left out; the kind always ends the line.
  EXPECT_TRUE(ui.shows("Ordner"));
  EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{"Bitte entsperren", 1}, {"Alles in Ordnung.", 0}}));

  // Two devices of one name each show the notices of both.
  app.target_info = phone("a");
  // The id differs but the name stays "Handy a". As the results carry names and not ids, two cards
  // times two notices give four rows.
  app.target_info->id = "c";
  checked({{"Handy a", {"eins", NoticeLevel::Info}}, {"Handy a", {"zwei", NoticeLevel::Warning}}});
  page();
  EXPECT_EQ(notices(),
            (std::vector<std::pair<std::string, int>>{{"eins", 0}, {"zwei", 1}, {"eins", 0}, {"zwei", 1}}));
}

TEST_F(Setup, weiter_needs_results_without_a_blocking_notice_and_leads_by_flow) {
  struct Case {
    Flow flow;
    NoticeLevel level;
    bool enabled;
    Page to;
  } cases[] = {
      {Flow::Transfer, NoticeLevel::Warning, true, Page::Method},
      {Flow::Transfer, NoticeLevel::Blocking, false, Page::Setup},
      {Flow::Backup, NoticeLevel::Info, true, Page::Content},
      {Flow::Restore, NoticeLevel::Warning, true, Page::Content},
  };
  for (const Case& c : cases) {
    // A click on a disabled button stays queued, so the blocking case would leave its click for
    // the next one if the cases shared a Headless.
    test::Headless h;
    app.page = Page::Setup;
    app.flow = c.flow;
    // Emptied so that the size checked below counts just the work this case starts.
    queued.clear();
    checked({{"Handy b", {"Hinweis", c.level}}});
    h.page([&] { pages_start::setup(app); });
    EXPECT_EQ(h.find("Weiter", Kind::Button)->enabled, c.enabled);
    h.click("Weiter");
    // The first frame gave the state before the click, and this second one delivers the click.
    // With a blocking notice the button refuses it and the page stays on Setup.
    h.page([&] { pages_start::setup(app); });
    EXPECT_EQ(app.page, c.to) << static_cast<int>(c.flow);
    // The backup and restore flows scan at once; the method page comes first otherwise.
    EXPECT_EQ(queued.size(), c.to == Page::Content ? 1u : 0u);
  }
}

TEST_F(Setup, back_goes_home_and_check_again_starts_a_new_check) {
  checked({});
  page();
  ui.click("Erneut prüfen");
  page();
  // The old results go at once, not when the new check ends, so nobody can continue on outdated
  // answers. The new check is still waiting in the queue.
  EXPECT_EQ(app.checks.get(), std::nullopt);
  EXPECT_EQ(queued.size(), 1u);
  ui.click("Zurück");
  page();
  EXPECT_EQ(app.page, Page::Home);
}

TEST_F(Setup, password_card_comes_only_for_the_source_iphones_own_password_notice) {
  const std::string own(devices::ios::PASSWORD_NOTICE);
  // Speaks of a password as well, but comes from a backup folder. The card has to follow the exact
  // iPhone notice on an iPhone source, not the mere mention of a password.
  const std::string folder = "Das Backup ist mit einem Passwort geschützt. Geben Sie zuerst das Passwort ein.";
  struct Case {
    const char* what;
    DeviceKind source, target;
    CheckList checks;
    bool card;
  } cases[] = {
      {"the iPhone's own notice", DeviceKind::Ios, DeviceKind::Adb, {{"Handy a", {own, NoticeLevel::Blocking}}},
       true},
      {"twice still one card", DeviceKind::Ios, DeviceKind::Adb,
       {{"Handy a", {own, NoticeLevel::Blocking}}, {"Handy a", {own, NoticeLevel::Blocking}}}, true},
      {"a folder's notice that names a password", DeviceKind::Folder, DeviceKind::Adb,
       {{"Handy a", {folder, NoticeLevel::Blocking}}}, false},
      {"another iPhone notice that names a password", DeviceKind::Ios, DeviceKind::Adb,
       {{"Handy a", {"Passwortschutz prüfen", NoticeLevel::Warning}}}, false},
      {"the text on the target iPhone", DeviceKind::Adb, DeviceKind::Ios, {{"Handy b", {own, NoticeLevel::Blocking}}},
       false},
  };
  for (const Case& c : cases) {
    // Only the kinds change. The names stay "Handy a" and "Handy b", which decides whose card a
    // notice belongs to.
    app.source_info->kind = c.source;
    app.target_info->kind = c.target;
    checked(c.checks);
    page();
    int cards = 0;
    // Counts the prompts instead of looking for one, since a lookup would not reveal a second card
    // when the same notice comes twice.
    for (const auto& i : ui.items())
      cards += i.text == "Geben Sie Ihr Passwort zur Verschlüsselung des iPhone Backups ein:";
    EXPECT_EQ(cards, c.card ? 1 : 0) << c.what;
    EXPECT_EQ(ui.shows("Passwort entfernen"), c.card) << c.what;
    EXPECT_EQ(ui.find("ios_passwort", Kind::Input) != nullptr, c.card) << c.what;
  }
}

TEST_F(Setup, removing_the_password_takes_the_typed_one_and_shows_the_outcome) {
  std::vector<std::pair<std::string, std::string>> asked;
  bool checking_shown = false;
  // Stands in for the slow removal and is called from run_queued(), outside a frame, so it may
  // draw the page itself and see what the user sees meanwhile.
  app.services.remove_backup_password = [&](const std::string& udid, const std::string& password) {
    asked.emplace_back(udid, password);
    // While the removal runs, the card says so.
    page();
    checking_shown = ui.shows("Passwort wird überprüft...");
    return model::fail("Ungültiges Passwort. Versuchen Sie es noch einmal.");
  };
  app.source_info = DeviceInfo{.id = "u1", .name = "iPhone", .serial = "u1", .kind = DeviceKind::Ios};
  // The name has to equal the source's name, or the notice would not reach its card and no
  // password field would appear.
  checked({{"iPhone", {std::string(devices::ios::PASSWORD_NOTICE), NoticeLevel::Blocking}}});
  ui.type("ios_passwort", "geheim");
  page();
  EXPECT_EQ(app.ios_password, "geheim");
  EXPECT_EQ(ui.find("ios_passwort", Kind::Input)->value, "geheim");
  ui.click("Passwort entfernen");
  page();
  // The field is emptied on the click, before the removal has run. The queued work therefore
  // carries its own password, as `asked` shows below.
  EXPECT_EQ(app.ios_password, "");
  run_queued();
  EXPECT_TRUE(checking_shown);
  page();
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"u1", "geheim"}}));
  EXPECT_TRUE(ui.shows("Ungültiges Passwort. Versuchen Sie es noch einmal."));
  EXPECT_FALSE(ui.shows("Passwort wird überprüft..."));
  // The check results stay until the user checks again.
  EXPECT_NE(app.checks.get(), std::nullopt);
}

TEST_F(Setup, direct_write_box_only_for_an_iphone_target_of_a_device_run) {
  const std::string box = "Kontakte, Kalender und Nachrichten direkt ins iPhone schreiben (Testphase)";
  struct Case {
    DeviceKind target;
    Flow flow;
    bool shown;
  } cases[] = {{DeviceKind::Ios, Flow::Transfer, true},
               {DeviceKind::Ios, Flow::Restore, false},
               {DeviceKind::Adb, Flow::Transfer, false}};
  for (const Case& c : cases) {
    app.target_info->kind = c.target;
    // The iPhone target comes up in two flows: the box belongs to a transfer, while a restore to
    // the same iPhone leaves it out.
    app.flow = c.flow;
    checked({});
    page();
    EXPECT_EQ(ui.find(box, Kind::Checkbox) != nullptr, c.shown) << static_cast<int>(c.flow);
  }
}

TEST_F(Setup, direct_write_box_switches_stores_and_checks_again) {
  const std::string box = "Kontakte, Kalender und Nachrichten direkt ins iPhone schreiben (Testphase)";
  const std::string on_text =
      "Vorher am iPhone die Code-Sperre und „Wo ist?“ ausschalten. Am Ende startet das iPhone neu; gespeicherte "
      "Passwörter und WLAN-Zugänge gehen dabei verloren. Bitte nur mit einem neuen oder gesicherten iPhone.";
  const std::string off_text =
      "Ausgeschaltet: Kontakte und Kalender kommen über einen QR-Code am iPhone, Nachrichten nicht.";
  app.target_info->kind = DeviceKind::Ios;
  // Sets a known start, whatever the switch was before the test.
  devices::ios_write::ENABLED.store(false);
  checked({});
  page();
  EXPECT_FALSE(ui.find(box, Kind::Checkbox)->on);
  EXPECT_TRUE(ui.shows(off_text));

  // One click has three effects, seen after the next frame: the switch flips, the setting is
  // written to disk and the check results are dropped.
  ui.click(box);
  page();
  EXPECT_TRUE(devices::ios_write::enabled());
  EXPECT_EQ(settings::get_bool(settings::IPHONE_DIRECT_WRITE), true);
  EXPECT_EQ(test::read_file(scratch_ / "daten/Velunor/einstellungen.ini"), "[General]\niphoneDirectWrite=true\n");
  EXPECT_EQ(app.checks.get(), std::nullopt);  // checked again: the iPhone's notices follow the switch
  EXPECT_EQ(queued.size(), 1u);
  // The results have to be back before the box is looked at, because during a check the page shows
  // just the status and the buttons.
  run_queued();
  page();
  EXPECT_TRUE(ui.find(box, Kind::Checkbox)->on);
  EXPECT_TRUE(ui.shows(on_text));

  ui.click(box);
  page();
  EXPECT_FALSE(devices::ios_write::enabled());
  EXPECT_EQ(settings::get_bool(settings::IPHONE_DIRECT_WRITE), false);
}

TEST_F(Setup, phone_in_file_mode_shows_how_to_switch_on_usb_debugging) {
  // The source alone is in file mode here, which is enough for the instructions to appear.
  app.source_info->kind = DeviceKind::Wpd;
  checked({});
  page();
  EXPECT_TRUE(ui.shows("USB-Debugging aktivieren (für Kontakte, Kalender, Nachrichten und Apps)"));
  EXPECT_TRUE(ui.shows("•  Beim Anschließen am Handy auf „Zulassen“ tippen."));
}

}  // namespace
}  // namespace velunor::ui
