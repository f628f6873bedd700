/*
 * Draws the home page without a window and checks how the device list turns into a chosen source
 * and target, and which buttons follow from that. Drawing a frame fills free roles from the list
 * in order, takes queued clicks and updates the ids and the source's details in the App. A test
 * therefore sets devices, draws, clicks and draws again before it looks. The buttons that lead to
 * other pages, the banners for components, the storage bar and the header's buttons during a
 * transfer are checked in the same way. Tests that need untouched choices for each case build
 * their own App.
 */
#include <gtest/gtest.h>

#include <regex>

#include "fixture.hpp"

namespace velunor::ui {
namespace {

using deps::CompId;
using deps::CompState;
using devices::DeviceKind;
using devices::DevState;

using Home = Window;

TEST_F(Home, without_devices_nothing_can_go_on_and_the_card_tells_how_to_connect) {
  draw();
  EXPECT_TRUE(ui.find("Quellgerät auswählen", Kind::Heading));
  // The helper returns an optional, so comparing with false also fails when the button is not
  // drawn at all. Restoring stays enabled without a device, the other two do not.
  EXPECT_EQ(button("Weiter"), false);
  EXPECT_EQ(button("Sichern"), false);
  EXPECT_EQ(button("Wiederherstellen"), true);
  EXPECT_FALSE(ui.shows("Quelle und Ziel tauschen"));
  for (const char* line : {"Noch kein Gerät gefunden", "Android-Geräte:",
                           "1.  Das Gerät mit dem Computer über USB-Kabel verbinden",
                           "2.  Sicherstellen, dass das Gerät nicht gesperrt ist",
                           "3.  Bei Aufforderung den USB-Modus „Dateien übertragen (MTP)“ wählen",
                           "Geräte unter iOS und iPadOS:", "3.  Am Gerät auf „Vertrauen“ tippen"})
    EXPECT_TRUE(ui.shows(line)) << line;
  // Both columns ask for a device and show the empty picture.
  EXPECT_TRUE(ui.shows("Quellgerät mit USB-Kabel anschließen"));
  EXPECT_TRUE(ui.shows("Zielgerät mit USB-Kabel anschließen"));
  EXPECT_FALSE(ui.shows("Dateimodus: Bilder, Videos, Musik und Dokumente gehen sofort"));
}

// One App goes through the growing list: the first device becomes the source, the second the
// target. The heading names the role that is still free, and the link for swapping appears once
// both are filled.
TEST_F(Home, heading_follows_what_is_chosen) {
  struct Case {
    std::vector<DeviceInfo> list;
    const char* heading;
    bool swap;
  } cases[] = {
      {{}, "Quellgerät auswählen", false},
      {{phone("a")}, "Zielgerät auswählen", false},
      {{phone("a"), phone("b")}, "Geräte bereit", true},
  };
  for (const Case& c : cases) {
    app.watch.set_devices(c.list);
    draw();
    EXPECT_TRUE(ui.find(c.heading, Kind::Heading)) << c.heading;
    EXPECT_EQ(ui.shows("Quelle und Ziel tauschen"), c.swap) << c.heading;
    // For the empty list the second operand is false, so the line demands something only once
    // there is a device: the help for connecting must then be gone.
    EXPECT_FALSE(ui.shows("Noch kein Gerät gefunden") && !c.list.empty());
  }
  EXPECT_EQ(app.source_id, "a");
  EXPECT_EQ(app.target_id, "b");
}

// "Weiter" needs source and target ready, "Sichern" only a ready source. With the target in
// attention the expected pair is therefore false and true; with the source in attention both are
// false.
TEST_F(Home, weiter_and_sichern_need_ready_devices) {
  const DevState attention = DevState::attention("Am Handy auf „Zulassen“ tippen.");
  struct Case {
    std::vector<DeviceInfo> list;
    bool weiter, sichern;
  } cases[] = {
      {{phone("a"), phone("b")}, true, true},
      {{phone("a")}, false, true},  // a source alone may be backed up
      {{phone("a", DeviceKind::Adb, attention), phone("b")}, false, false},
      {{phone("a"), phone("b", DeviceKind::Adb, attention)}, false, true},
      {{phone("a", DeviceKind::Ios, attention), phone("b", DeviceKind::Ios, attention)}, false, false},
  };
  for (const Case& c : cases) {
    // A new App per case, so that the roles are filled from this list and not kept from the one
    // before. The ui is shared; button() reads its last frame.
    App a(watch::Shared(false, services(installs)), std::nullopt);
    a.watch.set_devices(c.list);
    ui.frame([&] { a.draw(); });
    EXPECT_EQ(button("Weiter"), c.weiter) << c.list.size();
    EXPECT_EQ(button("Sichern"), c.sichern) << c.list.size();
  }
}

TEST_F(Home, device_in_attention_can_be_picked_and_its_column_tells_why) {
  const std::string why = "Tippen Sie am Handy auf „Zulassen“, um USB-Debugging für diesen Computer zu erlauben.";
  // The device in attention comes last, so a and b take the roles first and c is chosen only by
  // the click.
  app.watch.set_devices({phone("a"), phone("b"), phone("c", DeviceKind::Adb, DevState::attention(why))});
  draw();
  EXPECT_TRUE(notices().empty());  // the card itself shows no state
  ui.click("Als Quelle", 1);       // the third card: the first two are source and target
  draw();
  EXPECT_EQ(app.source_id, "c");
  // The click was taken during the last frame; this one draws the source's column for c with its
  // reason.
  draw();
  // Level 1 is what a device in attention gives; a failed component on the driver page gives level
  // 2.
  EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{why, 1}}));
  EXPECT_EQ(button("Weiter"), false);
  EXPECT_EQ(button("Sichern"), false);
  // The button is disabled, so the click must change nothing and the page stays.
  ui.click("Weiter");
  draw();
  EXPECT_EQ(app.page, Page::Home);
}

TEST_F(Home, picks_exchange_roles_when_they_meet_the_other_one) {
  // Cards in list order a, b, c; a is source, b target. Buttons per card: the chosen ones show
  // one ("Als Ziel" on the source, "Als Quelle" on the target), the others both.
  struct Case {
    const char* label;
    int nth;
    std::optional<std::string> source, target;
  } cases[] = {
      {"Als Quelle", 0, "b", "a"},  // the target's "Als Quelle": exchanged
      {"Als Ziel", 0, "b", "a"},    // the source's "Als Ziel": exchanged
      {"Als Quelle", 1, "c", "b"},  // a third device becomes source
      {"Als Ziel", 1, "a", "c"},    // a third device becomes target
  };
  // Each case starts from a as source and b as target; a shared App would start from the result of
  // the case before.
  for (const Case& c : cases) {
    App a(watch::Shared(false, services(installs)), std::nullopt);
    a.watch.set_devices({phone("a"), phone("b"), phone("c")});
    ui.frame([&] { a.draw(); });
    // The expected results hold only from this start, so a different first choice ends the test.
    ASSERT_EQ(a.source_id, "a");
    ui.click(c.label, c.nth);
    ui.frame([&] { a.draw(); });
    EXPECT_EQ(a.source_id, c.source) << c.label << c.nth;
    EXPECT_EQ(a.target_id, c.target) << c.label << c.nth;
    // The details must follow the id within the frame that took the click; no further frame is
    // drawn before this check.
    EXPECT_EQ(a.source_info->id, c.source);
  }
}

TEST_F(Home, cards_tag_the_chosen_devices) {
  app.watch.set_devices({phone("a"), phone("b"), phone("c")});
  draw(2);
  EXPECT_EQ(ui.texts(Kind::Pill), (std::vector<std::string>{"QUELLE", "ZIEL"}));
  // Card buttons in list order: one for a, the source, one for b, the target, then both for c. The
  // header's buttons come before them, the page's own after them.
  EXPECT_EQ(ui.texts(Kind::Button),
            (std::vector<std::string>{"Geräte aktualisieren (F5)", "Treiber verwalten", "Als Ziel", "Als Quelle",
                                      "Als Quelle", "Als Ziel", "Weiter", "Sichern", "Wiederherstellen"}));
  EXPECT_EQ(ui.find("QUELLE", Kind::Pill)->colour, parts::NAVY);
}

TEST_F(Home, swap_link_exchanges_source_and_target) {
  app.watch.set_devices({phone("a"), phone("b")});
  draw();
  ui.click("Quelle und Ziel tauschen");
  draw();
  EXPECT_EQ(app.source_id, "b");
  EXPECT_EQ(app.target_id, "a");
  // Exchanging the ids alone is not enough: the source's details have to belong to the new source
  // as well.
  EXPECT_EQ(app.source_info->id, "b");
}

TEST_F(Home, buttons_lead_to_their_pages) {
  app.watch.set_devices({phone("a"), phone("b")});
  // Leftovers of an earlier run, set to values that differ from the expected ones, so the checks
  // below can tell that the clicks replaced them.
  app.restore_error = "alt";
  app.backup_mode = BackupMode::Replace;
  app.flow = Flow::Restore;
  draw();
  ui.click("Weiter");
  draw();
  EXPECT_EQ(app.page, Page::Setup);
  EXPECT_EQ(app.flow, Flow::Transfer);

  app.page = Page::Home;
  // With an empty name beforehand, a matching name afterwards can only have been made on the way
  // to the backup page.
  app.backup_name.clear();
  ui.click("Sichern");
  draw();
  EXPECT_EQ(app.page, Page::BackupSetup);
  EXPECT_EQ(app.flow, Flow::Backup);
  EXPECT_EQ(app.backup_mode, BackupMode::New);
  EXPECT_EQ(app.restore_error, std::nullopt);
  // The name holds day, month and year with dots, then hour and minute joined by a hyphen. Only
  // the form is compared, since the time differs from run to run.
  EXPECT_TRUE(std::regex_match(app.backup_name, std::regex(R"(Backup \d\d\.\d\d\.\d{4} \d\d-\d\d)"))) << app.backup_name;

  app.page = Page::Home;
  ui.click("Wiederherstellen");
  draw();
  EXPECT_EQ(app.page, Page::RestoreSelect);
  EXPECT_EQ(app.flow, Flow::Restore);

  // The page is set back by hand before each click, since the button belongs to the home page and
  // the click before led away from it.
  app.page = Page::Home;
  ui.click("Treiber verwalten");
  draw();
  EXPECT_EQ(app.page, Page::Drivers);
}

TEST_F(Home, phone_in_file_mode_brings_the_file_mode_card_with_its_help) {
  // DeviceKind::Wpd is what marks a phone in file mode here; the other one is an ordinary Adb
  // phone.
  app.watch.set_devices({phone("a"), phone("m", DeviceKind::Wpd)});
  draw();
  EXPECT_TRUE(ui.shows("Dateimodus: Bilder, Videos, Musik und Dokumente gehen sofort"));
  EXPECT_FALSE(ui.shows("Noch kein Gerät gefunden"));
  EXPECT_FALSE(ui.shows("USB-Debugging aktivieren (für Kontakte, Kalender, Nachrichten und Apps)"));
  // The link opens the steps and carries another label while they are open, so closing them needs
  // a click on "Anleitung ausblenden".
  ui.click("Auch Kontakte, Nachrichten und Apps übertragen: Anleitung zeigen");
  draw(2);
  EXPECT_TRUE(app.usb_help_open);
  for (const char* line :
       {"USB-Debugging aktivieren (für Kontakte, Kalender, Nachrichten und Apps)",
        "•  Am Handy: Einstellungen > Telefoninfo > Softwareinformationen öffnen.",
        "•  Siebenmal auf „Buildnummer“ tippen, bis die Entwickleroptionen freigeschaltet sind.",
        "•  Zurück zu Einstellungen > Entwickleroptionen und „USB-Debugging“ einschalten.",
        "•  Beim Anschließen am Handy auf „Zulassen“ tippen."})
    EXPECT_TRUE(ui.shows(line)) << line;
  ui.click("Anleitung ausblenden");
  draw(2);
  EXPECT_FALSE(app.usb_help_open);
  EXPECT_TRUE(ui.find("Auch Kontakte, Nachrichten und Apps übertragen: Anleitung zeigen", Kind::Link));

  // Without a phone in file mode there is no card.
  app.watch.set_devices({phone("a"), phone("b")});
  draw();
  EXPECT_FALSE(ui.shows("Dateimodus: Bilder, Videos, Musik und Dokumente gehen sofort"));
}

// A banner for a Working component ends with its percentage if there is one, as in "Wird geladen
// 40%", and with the bare text otherwise. A ready component gets no banner.
TEST_F(Home, banners_show_components_being_installed_or_failed) {
  set_state(CompId::AndroidTools, CompState::working("Wird geladen", 40));
  set_state(CompId::IosTools, CompState::working("Wird vorbereitet..."));
  set_state(CompId::AppleDriver, CompState::failed("Download fehlgeschlagen: keine Verbindung"));
  set_state(CompId::AndroidUsbDriver, CompState::ready("kein Treiberproblem"));
  draw();
  EXPECT_TRUE(ui.shows("Android-Werkzeuge wird automatisch eingerichtet: Wird geladen 40%"));
  EXPECT_TRUE(ui.shows("iPhone-Werkzeuge wird automatisch eingerichtet: Wird vorbereitet..."));
  EXPECT_TRUE(ui.shows("Apple-Gerätetreiber: Download fehlgeschlagen: keine Verbindung"));
  EXPECT_FALSE(ui.shows("Android-USB-Treiber: kein Treiberproblem"));
  // Needs no index: only the failed component offers a retry.
  ui.click("Erneut versuchen");
  draw();
  EXPECT_EQ(*installs, std::vector<CompId>{CompId::AppleDriver});
  // Starting sets this state before the work reports anything, and the noted installation never
  // replaces it.
  EXPECT_EQ(app.watch.deps().get(CompId::AppleDriver), CompState::working("Wird vorbereitet..."));
  draw();
  EXPECT_TRUE(ui.shows("Apple-Gerätetreiber wird automatisch eingerichtet: Wird vorbereitet..."));
}

TEST_F(Home, columns_show_details_storage_and_no_storage_for_a_folder) {
  DeviceInfo a = phone("a");
  a.model = "Handy a";  // the same as the name: left out
  a.system = "Android 14";
  // Sizes are given in powers of ten but shown in units of 1024³ bytes: 512,000,000,000 becomes
  // 476,84 GB and 158,000,000,000 becomes 147,15 GB.
  a.total_bytes = 512'000'000'000;
  a.free_bytes = 158'000'000'000;
  // The folder has sizes too, and with 0 bytes free its bar would be full. The single bar expected
  // below shows that folders are left out. Its model differs from its name and is therefore shown.
  DeviceInfo f{.id = "/backups/x", .name = "Backup", .model = "Pixel 8", .system = "Android 14",
               .total_bytes = 2'000'000, .free_bytes = 0, .kind = DeviceKind::Folder};
  app.watch.set_devices({a, f});
  draw();
  EXPECT_TRUE(ui.shows("Android 14"));
  EXPECT_FALSE(ui.shows("Handy a  ·  Android 14"));
  EXPECT_TRUE(ui.shows("Pixel 8  ·  Android 14"));
  EXPECT_TRUE(ui.shows("Interner Speicher: 147,15 GB frei von 476,84 GB"));
  std::vector<std::string> bars;
  for (const auto& i : ui.items())
    if (i.kind == Kind::Progress) bars.push_back(i.value);
  // (512 - 158) / 512 = 0.691, drawn as 0.69.
  EXPECT_EQ(bars, std::vector<std::string>{"0.69"});  // one bar, the phone's used share
}

// The header is locked only on the transfer page while the transfer is unfinished. The home and
// summary cases also have finished at false and stay enabled, so the page counts as well as the
// flag.
TEST_F(Home, header_buttons_and_f5_wait_while_a_transfer_runs) {
  struct Case {
    Page page;
    bool finished;
    bool enabled;
  } cases[] = {{Page::Home, false, true}, {Page::Transfer, false, false}, {Page::Transfer, true, true},
               {Page::Summary, false, true}};
  for (const Case& c : cases) {
    // A fresh pass each time: a click on a disabled button would stay queued.
    test::Headless h;
    App a(watch::Shared(false, services(installs)), std::nullopt);
    a.page = c.page;
    a.live.update([&](engine::Live& l) { l.finished = c.finished; });
    const auto frame = [&] { h.frame([&] { a.draw(); }); };
    frame();
    for (const char* label : {"Geräte aktualisieren (F5)", "Treiber verwalten"})
      EXPECT_EQ(h.find(label, Kind::Button)->enabled, c.enabled) << label;
    h.click("Geräte aktualisieren (F5)");
    frame();
    // Reads the request for a new scan and clears it in one step; otherwise the click's request
    // would still be set when F5 is checked.
    EXPECT_EQ(a.watch.rescan().exchange(false), c.enabled);
    h.press(parts::Key::F5);
    frame();
    EXPECT_EQ(a.watch.rescan().load(), c.enabled) << static_cast<int>(c.page) << c.finished;
    h.click("Treiber verwalten");
    frame();
    // On the locked header the click must leave the App on the transfer page.
    EXPECT_EQ(a.page == Page::Drivers, c.enabled);
  }
}

TEST_F(Home, sample_devices_appear_and_can_be_chosen) {
  app.watch.set_devices({phone("a")});
  app.enable_test_devices();
  ASSERT_EQ(app.test_error, std::nullopt);
  draw();
  EXPECT_TRUE(ui.shows("Testgerät A"));
  EXPECT_TRUE(ui.shows("Testgerät B"));
  EXPECT_EQ(app.source_id, "a");
  // The phone comes first in the list and takes the source, so the first sample folder is left for
  // the target.
  EXPECT_EQ(app.target_id, app.test_devices[0].id);
  // Sample B as source (the second "Als Quelle": the phone, as source, has none): the phone is
  // no longer chosen.
  ui.click("Als Quelle", 1);
  draw(2);
  EXPECT_EQ(app.source_id, app.test_devices[1].id);
  EXPECT_EQ(app.target_id, app.test_devices[0].id);
  EXPECT_EQ(app.source_info->name, "Testgerät B");
  EXPECT_EQ(button("Weiter"), true);
  // Tags come in list order, not by role: the phone has none now, sample A is the target and
  // sample B the source.
  EXPECT_EQ(ui.texts(Kind::Pill), (std::vector<std::string>{"ZIEL", "QUELLE"}));
}

}  // namespace
}  // namespace velunor::ui
