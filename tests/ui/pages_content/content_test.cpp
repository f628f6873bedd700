/*
 * Tests the page for choosing what to transfer: hand-made scan results go in, and the drawn texts,
 * boxes, notices and button states are read back. files() and records() build one plan for a kind,
 * scanned() puts the list into the app, and page() draws a single frame from it. A click names a
 * label and takes effect while the next frame is drawn, so the app's state is checked after one
 * page() and the changed texts after a second. The fixture starts with a finished scan between two
 * phones, and a started run waits in `held`.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/fake_device.hpp"
#include "fixture.hpp"
#include "model/format.hpp"

namespace velunor::ui {
namespace {

using devices::DeviceKind;
using devices::Support;
using engine::TypePlan;
using model::ContentType;

constexpr std::uint64_t MIB = 1024 * 1024;

const std::string NOTHING_NEW =
    "Keine zu übertragenden Inhalte. Alles ist schon auf dem Ziel oder es wurde nichts gefunden.";
const std::string APPS_NOTE =
    "Nur die Apps selbst, ohne ihre Daten und ohne vorinstallierte Hersteller-Apps. Die Daten holen sich die meisten "
    "Apps nach der Anmeldung über das Google-Konto oder ihre eigene Sicherung zurück.";
const std::string WHATSAPP_NOTE =
    "WhatsApp ist dabei: Erstellen Sie vorher am alten Handy unter Einstellungen > Chats > Chat-Backup eine "
    "Sicherung. Am neuen Handy holt WhatsApp die Chats nach der Anmeldung mit derselben Nummer zurück.";
const std::string SHORT_DEVICE =
    "Nicht genügend Speicher auf dem ausgewählten Gerät. Wählen Sie Inhalte ab, um fortzufahren.";
const std::string SHORT_FOLDER = "Nicht genügend Speicher am ausgewählten Ziel";

// A plan as the scan makes it for files or apps: new items, their folder groups, chosen when new.
TypePlan files(ContentType kind, const std::vector<std::pair<std::string, std::uint64_t>>& items,
               std::uint64_t duplicates = 0) {
  TypePlan p = TypePlan::empty(kind, Support::yes());
  for (const auto& [rel, size] : items) {
    p.files.push_back({rel, "quelle/" + rel, size});
    p.bytes += size;
  }
  p.refresh_stats();
  p.count = p.files.size();
  // Duplicates stand beside count and are not part of it: three files and two duplicates give 3
  // neu and 2 Duplikate, and duplicates alone leave the plan unchosen.
  p.duplicates = duplicates;
  p.chosen = p.count > 0;
  return p;
}

// Contacts, calendar entries and the like: a bare count with no files or folders, so they raise
// the number of elements but not the size in the summary.
TypePlan records(ContentType kind, std::uint64_t count, Support support = Support::yes()) {
  TypePlan p = TypePlan::empty(kind, std::move(support));
  p.count = count;
  // Reads p.support because the parameter has been moved from. A hint still lets the kind be
  // chosen, a refusal does not, whatever the count.
  p.chosen = count > 0 && p.support.kind != Support::Kind::No;
  return p;
}

class Content : public Run {
 protected:
  // With scan_done false the start button is disabled and the nothing-new notice is held back, so
  // tests of a running scan have to turn it off themselves.
  Content() {
    app.page = Page::Content;
    app.scan_done.set(true);
  }
  void scanned(std::vector<TypePlan> plans) { app.plans.set(std::move(plans)); }
  void page() {
    ui.page([&] { pages_content::content(app); });
  }
  // The kind boxes in row order (hidden labels "##kind"): enabled and ticked.
  std::vector<std::pair<bool, bool>> boxes() const {
    // Folder boxes have visible labels and are left out, so the list keeps one entry for a row
    // even while folders are expanded.
    std::vector<std::pair<bool, bool>> out;
    for (const auto& i : ui.items())
      if (i.kind == Kind::Checkbox && i.text.starts_with("##")) out.emplace_back(i.enabled, i.on);
    return out;
  }
  const parts::Item* summary() const {
    for (const auto& i : ui.items())
      if (i.text.starts_with("Auswahl: ")) return &i;
    return nullptr;
  }
};

TEST_F(Content, each_row_shows_what_its_kind_found) {
  scanned({
      records(ContentType::Contacts, 5),
      records(ContentType::Calendar, 2, Support::hint("Am Ende einmal am iPhone bestätigen.")),
      records(ContentType::Messages, 0),
      files(ContentType::Pictures, {{"DCIM/Camera/a.jpg", 3 * MIB}, {"DCIM/Camera/b.jpg", MIB}, {"x.png", 1000}}, 2),
      records(ContentType::Music, 0, Support::no("Apple gibt Musik nicht über USB heraus.")),
      [] {
        TypePlan p = TypePlan::empty(ContentType::Documents, Support::yes());
        p.error = "Zeitüberschreitung";
        return p;
      }(),
      records(ContentType::Bookmarks, 0, Support::hint("kommt anders")),
  });
  page();
  EXPECT_TRUE(ui.find("Inhalt auswählen", Kind::Heading));
  EXPECT_TRUE(ui.shows("Von Handy a auf Handy b"));
  for (const char* label : {"Kontakte", "Kalender", "Nachrichten", "Bilder", "Musik", "Dokumente", "Lesezeichen"})
    EXPECT_TRUE(ui.shows(label)) << label;
  // Refused and failed kinds carry no tags; a kind without duplicates no duplicate tag.
  EXPECT_EQ(texts(Kind::Pill), (std::vector<std::string>{"5 neu", "2 neu", "0 neu", "3 neu", "2 Duplikate", "0 neu"}));
  EXPECT_EQ(ui.find("0 neu", Kind::Pill)->colour, parts::GREY_TEXT);
  EXPECT_EQ(ui.find("3 neu", Kind::Pill)->colour, parts::GREEN);
  EXPECT_EQ(ui.find("2 Duplikate", Kind::Pill)->colour, parts::GREY_TEXT);
  EXPECT_TRUE(ui.shows("4,0 MB"));
  EXPECT_EQ(texts(Kind::Link), std::vector<std::string>{"Ordner auswählen"});
  // The number is the level: 0 informs, 1 warns and 2 comes with a blocked start. The read error
  // is only a 1, so the button further down stays enabled. The hint of the empty bookmarks is not
  // shown.
  EXPECT_EQ(notices(), (Notices{{"Am Ende einmal am iPhone bestätigen.", 0},
                                {"Apple gibt Musik nicht über USB heraus.", 0},
                                {"Inhalt konnte nicht gelesen werden: Zeitüberschreitung", 1}}));
  // Only kinds with something new can be ticked.
  EXPECT_EQ(boxes(), (std::vector<std::pair<bool, bool>>{
                         {true, true}, {true, true}, {false, false}, {true, true}, {false, false}, {false, false},
                         {false, false}}));
  EXPECT_EQ(ui.find("Nachrichten")->colour, parts::GREY_TEXT);
  EXPECT_EQ(ui.find("Kontakte")->colour, parts::INK);
  EXPECT_EQ(summary()->text, "Auswahl: 10 Elemente, 4,0 MB");
  EXPECT_FALSE(ui.shows(NOTHING_NEW));
  EXPECT_EQ(button("Übertragung starten"), true);
}

TEST_F(Content, scan_status_carries_the_percentage_cut_to_a_whole_number) {
  app.scan_done.set(false);
  app.ctx.say("Bilder werden gelesen...");
  // The percentage is cut and not rounded, so 0.999 gives 99%. Values below zero become 0%, and
  // 1e9 times 100 exceeds 32 bits and stops at 4294967295. Without a fraction the text stands
  // alone.
  const std::pair<std::optional<float>, const char*> cases[] = {
      {std::nullopt, "Bilder werden gelesen..."},
      {0.999f, "Bilder werden gelesen...  99%"},
      {0.0f, "Bilder werden gelesen...  0%"},
      {1.0f, "Bilder werden gelesen...  100%"},
      {-0.25f, "Bilder werden gelesen...  0%"},
      {1e9f, "Bilder werden gelesen...  4294967295%"},
  };
  for (const auto& [fraction, text] : cases) {
    app.ctx.progress(fraction);
    page();
    EXPECT_TRUE(ui.shows(text)) << text;
  }
  // While the scan runs nothing can start; once done the status row goes.
  EXPECT_EQ(button("Übertragung starten"), false);
  app.scan_done.set(true);
  page();
  EXPECT_FALSE(ui.shows("Bilder werden gelesen..."));
}

TEST_F(Content, space_notice_from_one_byte_beyond_the_free_space) {
  struct Case {
    std::uint64_t free;
    DeviceKind kind;
    std::optional<std::string> notice;
  } cases[] = {
      {5 * MIB, DeviceKind::Adb, std::nullopt},
      {5 * MIB - 1, DeviceKind::Adb, SHORT_DEVICE},
      {5 * MIB - 1, DeviceKind::Folder, SHORT_FOLDER},
      {0, DeviceKind::Adb, std::nullopt},  // not reported: never blocks
  };
  for (const Case& c : cases) {
    // 4 MiB and 1 MiB need exactly 5 MiB: free space of the same size is enough, one byte less is
    // not.
    scanned({files(ContentType::Videos, {{"Movies/a.mp4", 4 * MIB}, {"Movies/b.mp4", MIB}})});
    app.target_info->free_bytes = c.free;
    app.target_info->kind = c.kind;
    page();
    EXPECT_EQ(notices(), (c.notice ? Notices{{*c.notice, 2}} : Notices{})) << c.free;
    EXPECT_EQ(button("Übertragung starten"), !c.notice) << c.free;
  }
  // Hiding the big folder makes room.
  app.target_info->free_bytes = MIB;
  // Free space is now 1 MiB. With Movies excluded only b.mp4 with 1 MiB counts, which fits to the
  // byte; without the exclusion 5 MiB would be needed.
  scanned({files(ContentType::Videos, {{"Movies/a.mp4", 4 * MIB}, {"b.mp4", MIB}})});
  app.plans.with([](auto& plans) { plans[0].excluded.insert("Movies"); });
  page();
  EXPECT_EQ(notices(), Notices{});
  EXPECT_EQ(button("Übertragung starten"), true);
}

TEST_F(Content, apps_tell_what_moves_and_name_whatsapp_only_by_its_exact_package) {
  // com.whatsapp.w4b starts with the sought name but is another package, so a prefix match would
  // fail its case. Another app stands first in each plan, so the search has to go past it.
  struct Case {
    const char* rel;
    Notices want;
  } cases[] = {
      {"com.whatsapp", {{APPS_NOTE, 0}, {WHATSAPP_NOTE, 1}}},
      {"com.whatsapp.w4b", {{APPS_NOTE, 0}}},
      {"org.example", {{APPS_NOTE, 0}}},
  };
  for (const Case& c : cases) {
    // A new scan each time: a new plan list.
    app.plans = Slot<std::vector<TypePlan>>();
    scanned({files(ContentType::Apps, {{"de.bahn", 20 * MIB}, {c.rel, 30 * MIB}})});
    page();
    EXPECT_EQ(notices(), c.want) << c.rel;
  }
  // An apps plan without new apps says nothing.
  app.plans = Slot<std::vector<TypePlan>>();
  scanned({files(ContentType::Apps, {})});
  page();
  EXPECT_EQ(notices(), (Notices{{NOTHING_NEW, 0}}));
}

TEST_F(Content, estimate_of_apps_is_the_engines_with_its_byte_term) {
  // Five apps of 240 MiB: 50 s for the apps and 60 s for their 1200 MiB, so over a minute.
  std::vector<std::pair<std::string, std::uint64_t>> apps;
  for (int i = 0; i < 5; ++i) apps.emplace_back(fmt::format("org.app{}", i), 240 * MIB);
  scanned({files(ContentType::Apps, apps), records(ContentType::Contacts, 120)});
  page();
  // The terms come to 10 s for an app, 20 MiB a second for the bytes and 60 contacts a second: 112
  // s in all. Without the byte term it would be 52 s, and the page would no longer speak of a
  // minute.
  EXPECT_EQ(engine::estimate_seconds(app.plans.get()), 50 + 60 + 2);
  EXPECT_TRUE(ui.shows("Geschätzte Übertragungszeit: etwa 1 Minute"));
  EXPECT_EQ(summary()->text, "Auswahl: 125 Elemente, 1,17 GB");

  scanned({records(ContentType::Contacts, 120)});
  page();
  EXPECT_TRUE(ui.shows("Geschätzte Übertragungszeit: weniger als eine Minute"));
}

TEST_F(Content, ticking_a_kind_and_hiding_folders_change_the_selection) {
  scanned({files(ContentType::Pictures, {{"DCIM/Camera/a.jpg", 3 * MIB}, {"DCIM/Camera/b.jpg", MIB}, {"x.png", 1000}}),
           records(ContentType::Contacts, 7)});
  page();
  EXPECT_FALSE(ui.shows("DCIM/Camera   (2 Elemente, 4,0 MB)"));
  ui.click("Ordner auswählen");
  page();
  EXPECT_EQ(app.expanded_kind, ContentType::Pictures);
  page();
  EXPECT_TRUE(ui.find("Ordner ausblenden", Kind::Link));
  EXPECT_TRUE(ui.find("(Hauptordner)   (1 Elemente, 1000 B)", Kind::Checkbox)->on);
  ui.click("DCIM/Camera   (2 Elemente, 4,0 MB)");
  page();
  // Unticking a folder puts its path into excluded and leaves the files in the plan, which is why
  // ticking it again later brings them back.
  EXPECT_EQ(app.plans.get()[0].excluded, std::set<std::string>{"DCIM/Camera"});
  page();
  EXPECT_FALSE(ui.find("DCIM/Camera   (2 Elemente, 4,0 MB)", Kind::Checkbox)->on);
  EXPECT_TRUE(ui.shows("1 neu"));
  EXPECT_TRUE(ui.shows("1000 B"));
  EXPECT_EQ(summary()->text, "Auswahl: 8 Elemente, 1000 B");

  ui.click("##kontakte");
  page();
  EXPECT_FALSE(app.plans.get()[1].chosen);
  page();
  EXPECT_EQ(summary()->text, "Auswahl: 1 Elemente, 1000 B");

  // Ticking the folder again puts it back; the link closes the list.
  ui.click("DCIM/Camera   (2 Elemente, 4,0 MB)");
  page();
  EXPECT_TRUE(app.plans.get()[0].excluded.empty());
  ui.click("Ordner ausblenden");
  page();
  EXPECT_EQ(app.expanded_kind, std::nullopt);
}

TEST_F(Content, all_folders_hidden_leaves_nothing_to_start_without_the_nothing_new_notice) {
  scanned({files(ContentType::Music, {{"Music/a.mp3", MIB}, {"Music/b.mp3", MIB}})});
  app.plans.with([](auto& plans) { plans[0].excluded.insert("Music"); });
  page();
  // The tag counts what is left after hiding, while count and chosen stay as the scan set them.
  // That is why the colour is green and the notice about nothing new does not come, though nothing
  // can start.
  EXPECT_EQ(texts(Kind::Pill), std::vector<std::string>{"0 neu"});
  EXPECT_EQ(ui.find("0 neu", Kind::Pill)->colour, parts::GREEN);  // the kind still has new items
  EXPECT_TRUE(ui.shows("0 B"));
  EXPECT_EQ(summary()->text, "Auswahl: 0 Elemente, 0 B");
  EXPECT_EQ(button("Übertragung starten"), false);
  EXPECT_FALSE(ui.shows(NOTHING_NEW));
}

TEST_F(Content, nothing_new_is_said_once_the_scan_is_done) {
  scanned({records(ContentType::Contacts, 0), files(ContentType::Pictures, {}, 12)});
  app.scan_done.set(false);
  page();
  EXPECT_FALSE(ui.shows(NOTHING_NEW));
  app.scan_done.set(true);
  page();
  EXPECT_EQ(notices(), (Notices{{NOTHING_NEW, 0}}));
  EXPECT_TRUE(ui.shows("12 Duplikate"));
  EXPECT_TRUE(ui.texts(Kind::Link).empty());  // no folders to choose from without new items
  EXPECT_EQ(button("Übertragung starten"), false);
}

TEST_F(Content, a_clone_of_two_android_phones_keeps_the_scans_choice) {
  app.method = Method::Clone;
  app.flow = Flow::Transfer;
  scanned({records(ContentType::Contacts, 3), files(ContentType::Pictures, {{"DCIM/a.jpg", MIB}, {"b.jpg", MIB}})});
  page();
  EXPECT_EQ(boxes(), (std::vector<std::pair<bool, bool>>{{false, true}, {false, true}}));
  ui.click("##kontakte");
  page();
  EXPECT_TRUE(app.plans.get()[0].chosen);
  // A disabled box does not take the click, so the click stays pending and chosen is unchanged.
  EXPECT_TRUE(ui.pending());
  // Folders can still be hidden, which lowers the totals.
  app.expanded_kind = ContentType::Pictures;
  ui.click("DCIM   (1 Elemente, 1,0 MB)");
  page();
  page();
  EXPECT_EQ(summary()->text, "Auswahl: 4 Elemente, 1,0 MB");

  // The same method in a backup locks nothing.
  app.flow = Flow::Backup;
  page();
  EXPECT_EQ(boxes(), (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}}));
}

TEST_F(Content, scan_failure_blocks_with_its_text) {
  app.scan_error.set("Quelle oder Ziel fehlt.");
  page();
  // No plans were set and the scan counts as done, so the notice about nothing new comes too,
  // after the error at level 2.
  EXPECT_EQ(notices(), (Notices{{"Quelle oder Ziel fehlt.", 2}, {NOTHING_NEW, 0}}));
  EXPECT_EQ(button("Übertragung starten"), false);
}

TEST_F(Content, back_stops_the_scan_and_leads_to_the_flows_page) {
  const std::pair<Flow, Page> cases[] = {
      {Flow::Transfer, Page::Method}, {Flow::Backup, Page::BackupSetup}, {Flow::Restore, Page::RestoreSelect}};
  for (const auto& [flow, to] : cases) {
    app.flow = flow;
    app.page = Page::Content;
    // The previous round canceled the old context, so each round needs a fresh one; otherwise the
    // check below would hold without a click.
    app.ctx = devices::Ctx();
    // Copies share the cancel state, so this one shows the stop even if app.ctx is replaced.
    const devices::Ctx scan = app.ctx;
    ui.click("Zurück");
    page();
    EXPECT_EQ(app.page, to);
    EXPECT_TRUE(scan.canceled());
  }
}

TEST_F(Content, start_button_names_the_flow_and_starts_the_run_with_the_choices) {
  const std::pair<Flow, const char*> names[] = {
      {Flow::Transfer, "Übertragung starten"}, {Flow::Backup, "Backup starten"}, {Flow::Restore, "Wiederherstellen"}};
  scanned({files(ContentType::Pictures, {{"DCIM/a.jpg", MIB}, {"b.jpg", MIB}})});
  for (const auto& [flow, text] : names) {
    app.flow = flow;
    page();
    EXPECT_EQ(button(text), true) << text;
  }

  // A device gone meanwhile: the click does nothing.
  app.flow = Flow::Transfer;
  const std::optional<DeviceInfo> target = app.target_info;
  app.target_info.reset();
  ui.click("Übertragung starten");
  page();
  EXPECT_EQ(app.page, Page::Content);
  EXPECT_TRUE(held.empty());

  app.target_info = target;
  auto source = test::script(), sink = test::script();
  // Only the source phone has the id a; the target opens the sink. The lambda holds both by
  // reference, so the run has to be called within this test.
  app.services.open = [&](const DeviceInfo& info) -> model::Result<devices::DevicePtr> {
    return test::device(info.id == "a" ? source : sink);
  };
  app.plans.with([](auto& plans) { plans[0].excluded.insert("DCIM"); });
  // Leftovers of an earlier run: the start has to clear both the cancel question and the live
  // state, or the new run would look finished at once.
  app.confirm_cancel = true;
  app.live.update([](engine::Live& l) { l.finished = true; });
  const devices::Ctx before = app.ctx;
  ui.click("Übertragung starten");
  page();
  EXPECT_EQ(app.page, Page::Transfer);
  EXPECT_FALSE(app.confirm_cancel);
  EXPECT_EQ(app.live.copy(), engine::Live{});
  // Canceling the old context must not reach the new run, which shows that the start made a
  // context of its own.
  before.cancel();
  EXPECT_FALSE(app.ctx.canceled());
  ASSERT_EQ(held.size(), 1u);

  // The run gets the plans with the hidden folder.
  held[0]();
  EXPECT_TRUE(app.live.copy().finished);
  // The call ran the worker to its end on this thread, so the results are there without waiting.
  // a.jpg in the excluded DCIM was left out.
  EXPECT_EQ(sink->received.size(), 1u);
  EXPECT_TRUE(sink->received.contains("b.jpg"));
}

TEST_F(Content, a_new_plan_list_is_looked_through_anew) {
  scanned({files(ContentType::Apps, {{"com.whatsapp", MIB}})});
  page();
  EXPECT_EQ(notices(), (Notices{{APPS_NOTE, 0}, {WHATSAPP_NOTE, 1}}));
  // The next scan's list, with a plan of the same place and size but other apps.
  app.plans = Slot<std::vector<TypePlan>>();
  // One app of 1 MiB at the same index as before: anything remembered by position, count or size
  // would wrongly keep the WhatsApp note.
  scanned({files(ContentType::Apps, {{"de.bahn", MIB}})});
  page();
  EXPECT_EQ(notices(), (Notices{{APPS_NOTE, 0}}));
}

}  // namespace
}  // namespace velunor::ui
