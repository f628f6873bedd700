/*
 * Checks the page shown while a transfer runs: progress, remaining time, current work, finished
 * kinds, cancelling, and the change to the summary. Tests write into the app's Live or its
 * context, draw one frame and read the recorded items. Since a click acts during the next frame,
 * its visible result is checked one frame later.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace velunor::ui {
namespace {

using engine::Live;
using engine::TypeResult;

class Transfer : public Run {
 protected:
  Transfer() { app.page = Page::Transfer; }
  // Changes only the fields that f touches; values from earlier calls in the same test remain.
  void running(const std::function<void(Live&)>& f) { app.live.update(f); }
  // Draws one frame with the transfer page alone.
  void page() {
    ui.page([&] { pages_content::transfer(app); });
  }
  // The bars' values as text in drawing order: the overall bar first, then the device's own bar if
  // it has one.
  std::vector<std::string> bars() const {
    std::vector<std::string> out;
    for (const auto& i : ui.items())
      if (i.kind == Kind::Progress) out.push_back(i.value);
    return out;
  }
};

// The share is done over planned, with items converted to bytes. For one of three items that is
// 200,000 of 600,000, cut to 33%. Without totals it is 0, and more done than planned stops at 100.
TEST_F(Transfer, percentage_and_bar_follow_bytes_and_items) {
  struct Case {
    const char* what;
    std::uint64_t done_bytes, total_bytes, done_items, total_items;
    const char* percent;
    const char* bar;
  } cases[] = {
      {"no totals yet", 0, 0, 0, 0, "0%", "0.00"},
      {"just under all", 999'999, 1'000'000, 0, 0, "99%", "1.00"},
      {"all bytes", 1'000'000, 1'000'000, 0, 0, "100%", "1.00"},
      // Every item weighs 200,000 bytes: 200,000 + 200,000 of 800,000 + 200,000.
      {"items and bytes", 200'000, 800'000, 1, 1, "40%", "0.40"},
      {"items alone", 0, 0, 1, 3, "33%", "0.33"},
      {"more done than planned", 5, 4, 0, 0, "100%", "1.00"},
  };
  for (const Case& c : cases) {
    running([&](Live& l) {
      l.done_bytes = c.done_bytes;
      l.total_bytes = c.total_bytes;
      l.done_items = c.done_items;
      l.total_items = c.total_items;
    });
    page();
    EXPECT_TRUE(ui.shows(c.percent)) << c.what;
    ASSERT_FALSE(bars().empty());
    // The bar's text is rounded to two decimals while the percentage is cut, so 999,999 of
    // 1,000,000 gives "1.00" beside "99%".
    EXPECT_EQ(bars()[0], c.bar) << c.what;
    EXPECT_EQ(ui.find(c.percent)->colour, parts::NAVY);
  }
  // Exactly: (199,999 + 0) / 200,000 stays at 99.
  EXPECT_EQ(pages_content::run_percent(Live{.done_bytes = 199'999, .total_bytes = 200'000}), 99u);
  // A finished run counts as 100 even when no totals were ever set.
  EXPECT_EQ(pages_content::run_percent(Live{.finished = true}), 100u);
}

// 130 seconds become "etwa 2 Minuten", and 3 and 10 times 1024 * 1024 bytes become 3,0 and 10,0
// MB. A status that merely repeats the kind in hand is suppressed.
TEST_F(Transfer, remaining_time_sizes_and_the_work_in_hand) {
  running([](Live& l) {
    l.eta = 130;
    l.done_bytes = 3 * 1024 * 1024;
    l.total_bytes = 10 * 1024 * 1024;
    l.type_label = "Bilder";
    l.current_item = "DCIM/Camera/a.jpg";
  });
  app.ctx.say("Bilder werden kopiert");
  page();
  EXPECT_TRUE(ui.find("Übertragung läuft", Kind::Heading));
  EXPECT_TRUE(ui.shows("Von Handy a auf Handy b"));
  EXPECT_TRUE(ui.shows("Gesamtfortschritt"));
  EXPECT_TRUE(ui.shows("Verbleibende Zeit etwa 2 Minuten"));
  EXPECT_TRUE(ui.shows("3,0 MB von 10,0 MB übertragen"));
  EXPECT_TRUE(ui.shows("Bilder wird übertragen..."));
  EXPECT_TRUE(ui.shows("DCIM/Camera/a.jpg"));
  EXPECT_FALSE(ui.shows("Bilder werden kopiert"));  // repeats the kind
  EXPECT_EQ(notices(), (Notices{{"Das Gerät nicht trennen.", 1}}));

  // Another status shows; a device's fraction brings the thin bar.
  app.ctx.say("Warte auf das Handy");
  app.ctx.progress(0.25f);
  running([](Live& l) { l.eta.reset(); });
  page();
  EXPECT_TRUE(ui.shows("Warte auf das Handy"));
  EXPECT_TRUE(ui.shows("Zeitschätzung nicht verfügbar"));
  // 3 of 10 MB fill the overall bar to 0.30, still from the first update; 0.25 is the device's own
  // fraction.
  EXPECT_EQ(bars(), (std::vector<std::string>{"0.30", "0.25"}));
  EXPECT_EQ(ui.items()[0].kind, Kind::Heading);
}

// No kind is set here, so no line ending in "wird übertragen..." may appear. The status is hidden
// as well, although the device's fraction still gets its blue bar beside the full overall one.
TEST_F(Transfer, during_the_targets_final_step_only_the_item_and_the_device_bar_show) {
  running([](Live& l) {
    l.total_items = 4;
    l.done_items = 4;
    l.current_item = "Letzter Schritt am Zielgerät";
  });
  app.ctx.say("Backup wird zurückgespielt");
  app.ctx.progress(0.5f);
  page();
  EXPECT_TRUE(ui.shows("Letzter Schritt am Zielgerät"));
  EXPECT_FALSE(ui.shows("Backup wird zurückgespielt"));
  for (const auto& i : ui.items()) EXPECT_FALSE(i.text.ends_with("wird übertragen...")) << i.text;
  EXPECT_EQ(bars(), (std::vector<std::string>{"1.00", "0.50"}));
  for (const auto& i : ui.items())
    if (i.kind == Kind::Progress && i.value == "0.50") EXPECT_EQ(i.colour, parts::BLUE);
}

// Rows follow the order of the results and show successes only: the one failed picture is not
// mentioned.
TEST_F(Transfer, finished_kinds_are_listed_with_their_successes) {
  running([](Live& l) {
    l.results = {TypeResult{.label = "Kontakte", .ok = 12}, TypeResult{.label = "Bilder", .ok = 3, .failed = 1}};
  });
  page();
  EXPECT_TRUE(ui.shows("Kontakte"));
  EXPECT_TRUE(ui.shows("12 gelungen"));
  EXPECT_TRUE(ui.shows("3 gelungen"));
  EXPECT_LT(ui.find("Kontakte")->rect.y0, ui.find("Bilder")->rect.y0);
  // The count sits at the card's right, beyond its label.
  EXPECT_GT(ui.find("12 gelungen")->rect.x0, ui.find("Kontakte")->rect.x1 + 100);
}

// Walks through both answers. "Nein" closes the question and leaves the run untouched; only "Ja,
// abbrechen" sets the flag, after which the heading changes and no button is left to press twice.
TEST_F(Transfer, cancel_asks_first_and_then_sets_the_flag) {
  page();
  EXPECT_EQ(ui.texts(Kind::Button), std::vector<std::string>{"Abbrechen"});
  ui.click("Abbrechen");
  page();
  EXPECT_TRUE(app.confirm_cancel);
  page();
  EXPECT_TRUE(ui.shows("Wirklich abbrechen? Bereits Kopiertes bleibt erhalten."));
  EXPECT_EQ(ui.texts(Kind::Button), (std::vector<std::string>{"Ja, abbrechen", "Nein"}));

  ui.click("Nein");
  page();
  EXPECT_FALSE(app.confirm_cancel);
  EXPECT_FALSE(app.ctx.canceled());
  page();
  EXPECT_EQ(ui.texts(Kind::Button), std::vector<std::string>{"Abbrechen"});

  ui.click("Abbrechen");
  page();
  ui.click("Ja, abbrechen");
  page();
  EXPECT_TRUE(app.ctx.canceled());
  page();
  EXPECT_TRUE(ui.find("Übertragung wird abgebrochen...", Kind::Heading));
  EXPECT_TRUE(ui.texts(Kind::Button).empty());
  EXPECT_EQ(app.page, Page::Transfer);  // until the run reports that it has ended
}

// A request to close is refused and opens the same question as "Abbrechen", so the window cannot
// end a run without an answer.
TEST_F(Transfer, closing_the_window_during_a_run_opens_the_confirmation) {
  app.close.asked = true;
  draw();
  EXPECT_TRUE(app.close.refused);
  EXPECT_TRUE(app.confirm_cancel);
  draw();
  EXPECT_TRUE(ui.shows("Wirklich abbrechen? Bereits Kopiertes bleibt erhalten."));
}

// An error does not hold the page back: finished alone decides. The frame that notices it draws
// nothing, and the expanded kind is cleared so that the summary starts with its details closed.
TEST_F(Transfer, a_finished_run_hands_over_to_the_summary_at_once) {
  app.expanded_result = model::ContentType::Pictures;
  running([](Live& l) {
    l.finished = true;
    l.error = "Handy b fehlt";
  });
  page();
  EXPECT_EQ(app.page, Page::Summary);
  EXPECT_EQ(app.expanded_result, std::nullopt);
  EXPECT_TRUE(ui.items().empty());
}

}  // namespace
}  // namespace velunor::ui
