/*
 * Drives the page shown after a transfer has ended and checks its texts, colours, buttons,
 * textures and layout. A test stores a finished Live in the app, draws frames headlessly, then
 * reads back the recorded items or clicks one and draws again. Most tests use a fake hand-over
 * server whose start texts and stop flags the fixture keeps; the clone tests run the app's clone
 * on fake services. The last part needs a network namespace: there the app's own server is
 * started, its drawn QR code is decoded, and its pages are fetched until the server is stopped.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "devices/folder/keys.hpp"
#include "offscreen/offscreen.hpp"
#include "proc/proc.hpp"
#include "support/netns.hpp"
#include "ui/pages_content/pages.hpp"
#include "ui/pages_extra/fixture.hpp"
#include "ui/parts/textures.hpp"
#include "wifi/qr.hpp"

namespace velunor::ui {
namespace {

using devices::DeviceKind;
using devices::NoticeLevel;
using engine::Live;
using engine::TypeResult;
using model::ContentType;

// The fake server reports this address, and the QR test builds its expected matrix from the same
// constant, so the picture and the printed line are both measured against it.
constexpr const char* URL = "http://198.18.0.2:49152/0123456789abcdef01234567";

// The label comes from the kind, so expected texts such as "Kontakte" follow model::label.
// Duplicates, unsupported items, notes and details are left at their defaults; tests that need
// them set them on the returned value.
TypeResult result(ContentType kind, std::uint64_t ok, std::uint64_t failed = 0, std::uint64_t canceled = 0) {
  return {.label = std::string(model::label(kind)), .ok = ok, .failed = failed, .canceled = canceled, .kind = kind};
}

model::Contact contact(std::string name) {
  model::Contact c;
  c.name = std::move(name);
  c.phones = {"0170 1234567"};
  return c;
}

// The summary page after a finished run between sample device A and an iPhone; the hand-over
// server is a fake that notes what it was started with.
class Summary : public Pages {
 protected:
  // The fake start captures this and notes both texts before it decides whether to fail. A refused
  // start therefore adds to started but not to stops, and after a failure the two lists no longer
  // share indexes.
  Summary() {
    app.source_info = DeviceInfo{.id = "a", .name = "Testgerät A", .kind = DeviceKind::Folder};
    app.target_info = DeviceInfo{.id = "ios", .name = "iPhone von Anna", .kind = DeviceKind::Ios};
    app.source_id = "a";
    app.target_id = "ios";
    app.page = Page::Summary;
    app.start_handover = [this](std::string vcard, std::string ics) -> model::Result<wifi::ImportServer> {
      started.emplace_back(std::move(vcard), std::move(ics));
      if (handover_fails) return model::fail("Dieser Computer ist mit keinem Netzwerk verbunden.");
      stops.push_back(std::make_shared<std::atomic<bool>>(false));
      return wifi::ImportServer(URL, stops.back());
    };
  }
  // Replaces the whole Live instead of changing single fields, so an error or a result from an
  // earlier call in the same test cannot linger. The finished flag is set here, whatever the
  // caller passed.
  void finished(Live live) {
    live.finished = true;
    app.live.update([&](Live& l) { l = std::move(live); });
  }
  // The page's texture changes since the last call, taken in the page's own GUI context.
  parts::TextureChanges textures() {
    // Taking the changes uses them up. Tests that count updates or frees therefore call this once
    // beforehand to discard older changes, and once after the action they measure.
    parts::TextureChanges out;
    ui.frame([&] { out = parts::take_textures(); });
    return out;
  }
  // The first heading of the last drawn frame, or an empty string when there was none, so that a
  // missing heading fails a comparison instead of reading from an empty list.
  std::string heading() const {
    auto h = ui.texts(Kind::Heading);
    return h.empty() ? "" : h.front();
  }

  // One pair for each attempted start: the contacts text first, the calendar text second.
  std::vector<std::pair<std::string, std::string>> started;
  // The stop flags are shared with the servers handed to the app. The fixture's own reference
  // keeps a flag readable after the app has dropped its server.
  std::vector<std::shared_ptr<std::atomic<bool>>> stops;
  bool handover_fails = false;
};

// The table fixes which outcome wins. An error beats the results, even three successes; a
// cancelled item beats a failed one, as in 3, 1, 1. Failures with no success count as failed,
// failures beside a success as gaps, and an empty run as completed.
TEST_F(Summary, heading_names_the_outcome) {
  struct Case {
    std::vector<TypeResult> results;
    std::optional<std::string> error;
    const char* heading;
  } cases[] = {
      {{}, std::nullopt, "Übertragung abgeschlossen"},
      {{}, "Quelle lässt sich nicht öffnen", "Übertragung konnte nicht initialisiert werden"},
      {{result(ContentType::Contacts, 3)}, "Fehler", "Übertragung konnte nicht initialisiert werden"},
      {{result(ContentType::Contacts, 3, 1, 1)}, std::nullopt, "Übertragung abgebrochen"},
      {{result(ContentType::Contacts, 0, 2)}, std::nullopt, "Übertragung fehlgeschlagen"},
      {{result(ContentType::Contacts, 1, 2)}, std::nullopt, "Übertragung mit Lücken abgeschlossen"},
      {{result(ContentType::Contacts, 4), result(ContentType::Pictures, 0)}, std::nullopt, "Übertragung abgeschlossen"},
  };
  for (const Case& c : cases) {
    finished({.results = c.results, .error = c.error});
    draw();
    EXPECT_EQ(heading(), c.heading);
    // Without an error the left side stops at its first operand and is false, like the right side.
    // That order also keeps an empty optional from being dereferenced.
    EXPECT_EQ(c.error && shows_notice(*c.error, NoticeLevel::Blocking), c.error.has_value());
  }
}

TEST_F(Summary, devices_and_time_and_a_lost_connection_are_told) {
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the page drops the seconds.
  finished({.elapsed_secs = 3725, .connection_lost = true});
  draw();
  EXPECT_TRUE(ui.shows("Übertragung von Testgerät A auf iPhone von Anna"));
  EXPECT_TRUE(ui.shows("Gesamte Zeit: 1 h 2 min"));
  EXPECT_TRUE(shows_notice("Verbindung verloren. Trennen Sie das Gerät und verbinden Sie es wieder, dann starten Sie "
                           "erneut. Bereits Kopiertes wird übersprungen.",
                           NoticeLevel::Blocking));
}

// With no results the heads still appear, in grey, above the sentence that nothing was found.
// Nothing failed or was cancelled, so only "Fertig" is expected and no retry.
TEST_F(Summary, an_empty_run_shows_the_grid_header_and_says_nothing_was_found) {
  finished({});
  draw();
  for (const char* head : {"Inhalt", "Gelungen", "Duplikate", "Nicht unterstützt", "Nicht übertragen", "Abgebrochen"}) {
    const parts::Item* h = ui.find(head);
    ASSERT_TRUE(h) << head;
    EXPECT_EQ(h->colour, parts::GREY_TEXT) << head;
  }
  EXPECT_TRUE(ui.shows("Keine Inhalte gefunden"));
  EXPECT_EQ(button("Fertig"), true);
  EXPECT_FALSE(button("Erneut versuchen"));
}

// The five counts all differ, so a value in the wrong column would show up as well as a wrong
// colour. Duplicates are grey even at 2, the same grey as a zero; the other counters change
// colour.
TEST_F(Summary, each_counter_has_its_colour_when_above_zero_and_grey_at_zero) {
  TypeResult r = result(ContentType::Pictures, 7);
  r.duplicates = 2;
  r.unsupported = 3;
  r.failed = 4;
  r.canceled = 5;
  finished({.results = {r, result(ContentType::Calendar, 0)}});
  draw();
  // The texts of the grid in order: six heads, then six cells per row.
  std::vector<std::pair<std::string, ImU32>> cells;
  // Texts drawn ahead of the grid, such as the line naming the devices, must not be counted, so
  // collecting starts at the first head.
  bool in_grid = false;
  for (const auto& i : ui.items()) {
    if (i.text == "Inhalt") in_grid = true;
    if (in_grid && i.kind == Kind::Text) cells.emplace_back(i.text, i.colour);
    // 18 cells are six heads plus two rows of six. Stopping there keeps texts below the grid out
    // of the comparison.
    if (cells.size() == 18) break;
  }
  // Drops the six heads, whose colour another test covers, and leaves the twelve cells of the two
  // rows.
  const std::vector<std::pair<std::string, ImU32>> rows(cells.begin() + 6, cells.end());
  const std::vector<std::pair<std::string, ImU32>> want = {
      {"Bilder", parts::INK}, {"7", parts::GREEN}, {"2", parts::GREY_TEXT},
      {"3", parts::AMBER},    {"4", parts::RED},   {"5", parts::AMBER},
      {"Kalender", parts::INK}, {"0", parts::GREY_TEXT}, {"0", parts::GREY_TEXT},
      {"0", parts::GREY_TEXT},  {"0", parts::GREY_TEXT}, {"0", parts::GREY_TEXT},
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(button("Erneut versuchen"), true);
}

// A notice is built from the kind's label, a colon and the note. The kind with two failures gets
// level 1, the one without failures level 0, and the calls, which have no note, get no notice at
// all.
TEST_F(Summary, notes_warn_only_where_items_failed) {
  TypeResult failing = result(ContentType::Messages, 1, 2);
  failing.note = "Zwei Nachrichten abgelehnt";
  TypeResult fine = result(ContentType::Contacts, 5);
  fine.note = "Als Hand-over vorgemerkt";
  finished({.results = {failing, fine, result(ContentType::Calls, 1)}});
  draw();
  EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{"Nachrichten: Zwei Nachrichten abgelehnt", 1},
                                                                  {"Kontakte: Als Hand-over vorgemerkt", 0}}));
}

// expanded_result holds a single kind, so opening one list closes the other. The 250 details
// exceed the limit of 200: bild0 to bild199 are drawn and bild200 is the first one left out.
TEST_F(Summary, details_open_one_kind_at_a_time_and_show_at_most_200) {
  TypeResult many = result(ContentType::Pictures, 0, 250);
  for (int i = 0; i < 250; ++i) many.details.emplace_back("bild" + std::to_string(i) + ".jpg", "Kein Platz");
  TypeResult few = result(ContentType::Videos, 0, 1);
  few.details = {{"film.mp4", "Lesefehler"}};
  finished({.results = {many, few}});
  draw();
  EXPECT_EQ(link("Bilder: Einzelheiten einblenden"), true);
  EXPECT_EQ(link("Videos: Einzelheiten einblenden"), true);
  EXPECT_FALSE(ui.shows("bild0.jpg: Kein Platz"));

  // Counts by the reason "Kein Platz", which only the pictures' details carry, so the video's line
  // "film.mp4: Lesefehler" never adds to the number.
  const auto detail_lines = [&] {
    int n = 0;
    for (const auto& i : ui.items())
      if (i.kind == Kind::Text && i.text.find(": Kein Platz") != std::string::npos) ++n;
    return n;
  };
  ui.click("Bilder: Einzelheiten einblenden");
  // Two frames: the click takes effect while the first is being drawn, and the second shows the
  // page in its new state.
  draw(2);
  EXPECT_EQ(app.expanded_result, ContentType::Pictures);
  EXPECT_TRUE(ui.shows("Bilder: Einzelheiten ausblenden"));
  EXPECT_EQ(detail_lines(), 200);
  EXPECT_TRUE(ui.shows("bild199.jpg: Kein Platz"));
  EXPECT_FALSE(ui.shows("bild200.jpg: Kein Platz"));

  ui.click("Videos: Einzelheiten einblenden");
  draw(2);
  EXPECT_EQ(app.expanded_result, ContentType::Videos);
  EXPECT_EQ(detail_lines(), 0);
  EXPECT_TRUE(ui.shows("film.mp4: Lesefehler"));
  // Clicking the link of the kind that is already open closes it and leaves no kind expanded.
  ui.click("Videos: Einzelheiten ausblenden");
  draw(2);
  EXPECT_FALSE(app.expanded_result);
}

// Three conditions must hold together: the target is an iPhone, the kind is pictures or videos,
// and at least one item succeeded. Each row with false breaks exactly one of them, for example
// three failed pictures with no success.
TEST_F(Summary, the_gallery_hint_comes_only_for_pictures_that_reached_an_iphone) {
  const char* hint =
      "Wenn Sie neue Bilder oder Videos am iPhone nicht sehen können, machen Sie ein Bild mit der Kamera des Gerätes. "
      "Dadurch aktualisiert sich die Galerie und der übertragene Inhalt wird sichtbar.";
  struct Case {
    DeviceKind target;
    TypeResult r;
    bool shown;
  } cases[] = {
      {DeviceKind::Ios, result(ContentType::Videos, 1), true},
      {DeviceKind::Ios, result(ContentType::Pictures, 0, 3), false},
      {DeviceKind::Ios, result(ContentType::Music, 5), false},
      {DeviceKind::Adb, result(ContentType::Pictures, 5), false},
      {DeviceKind::Folder, result(ContentType::Pictures, 5), false},
  };
  for (const Case& c : cases) {
    // Only the kind of the target changes between rows; the device entry itself stays the one from
    // the constructor.
    app.target_info->kind = c.target;
    finished({.results = {c.r}});
    draw();
    EXPECT_EQ(shows_notice(hint, NoticeLevel::Info), c.shown) << c.r.label << " " << int(c.target);
  }
}

TEST_F(Summary, erneut_versuchen_scans_the_same_devices_again) {
  hold = true;  // the scan itself is not this page's
  // One success and one cancelled item: a cancellation is enough for the retry button, without any
  // failure.
  finished({.results = {result(ContentType::Contacts, 1, 0, 1)}});
  draw();
  ui.click("Erneut versuchen");
  draw();
  EXPECT_EQ(app.page, Page::Content);
  EXPECT_EQ(held.size(), 1u);  // the scan, started
  held.clear();
}

// Follows the hand-over from the waiting records to the image on the page. The frame that handles
// the click starts the server and creates the texture; the image is looked for only after one more
// frame.
TEST_F(Summary, waiting_contacts_are_handed_over_by_a_qr_code_of_the_address) {
  finished({.results = {result(ContentType::Contacts, 0)}, .pending_contacts = {contact("Anna"), contact("Ben")}});
  draw();
  EXPECT_TRUE(ui.shows("Letzter Schritt am iPhone"));
  EXPECT_TRUE(ui.shows("2 Kontakte und 0 Termine warten. iPhone und Computer müssen im selben WLAN sein."));
  EXPECT_EQ(button("QR-Code zeigen"), true);
  textures();  // what came before

  ui.click("QR-Code zeigen");
  draw();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].first.find("FN:Anna"), std::string::npos);
  EXPECT_TRUE(started[0].second.empty());  // no calendar entries: an empty calendar text
  ASSERT_TRUE(app.handover);
  ASSERT_TRUE(app.qr_texture);

  // The picture: the matrix with three white modules around it, one pixel per module, sharp.
  const parts::TextureChanges changes = textures();
  // Exactly one update is expected, because the earlier call to textures() has already discarded
  // whatever was created before the click.
  ASSERT_EQ(changes.updates.size(), 1u);
  const parts::TextureUpdate& up = changes.updates[0];
  const auto matrix = wifi::qr_matrix(URL);
  ASSERT_TRUE(matrix);
  // Three white modules on both sides add 6: a matrix of 29 modules would give a picture 35 pixels
  // wide and high.
  const int side = static_cast<int>(matrix->side) + 6;
  EXPECT_EQ(up.id, *app.qr_texture);
  EXPECT_EQ(up.width, side);
  EXPECT_EQ(up.height, side);
  EXPECT_EQ(up.filter, parts::Filter::Nearest);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const bool inside = x >= 3 && y >= 3 && x < side - 3 && y < side - 3;
      // The matrix is asked by row first, then column. Testing inside first keeps negative or too
      // large indexes away from it when the pixel lies in the white border.
      const bool dark = inside && matrix->dark(y - 3, x - 3);
      // Pixels lie row by row with four bytes each, so this points at the red byte of (x, y). The
      // checks below read red for dark or light, and the fourth byte for full opacity.
      const std::uint8_t* px = &up.rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      ASSERT_EQ(px[0], dark ? 0 : 255) << x << "," << y;
      ASSERT_EQ(px[3], 255);
    }

  draw();
  // The image carries no text, so it is found by its kind alone.
  const parts::Item* image = ui.find("", Kind::Image);
  ASSERT_TRUE(image);
  // The drawn size is fixed at 190 and does not depend on the number of modules. The picture is
  // therefore scaled, which is why the nearest filter checked above matters for sharp edges.
  EXPECT_EQ(image->rect.width(), 190);
  EXPECT_EQ(image->rect.height(), 190);
  EXPECT_FALSE(ui.shows("QR-Code zeigen"));
  for (const char* line : {"1.  Kamera am iPhone auf den Code richten und den Link öffnen.",
                           "2.  Auf „Kontakte hinzufügen“ tippen, dann auf „Alle hinzufügen“.",
                           "3.  Dasselbe für die Termine.", URL,
                           "Die Seite läuft nur, solange dieser Bildschirm offen ist."})
    EXPECT_TRUE(ui.shows(line)) << line;
}

// A failed start must leave the page usable: the reason is shown, no texture exists, and the same
// button works again. Only a calendar entry is waiting here, so the contacts text is the empty
// one, the reverse of the previous test.
TEST_F(Summary, a_server_that_cannot_start_says_why_and_the_button_stays) {
  handover_fails = true;
  finished({.pending_events = {model::Event{.title = "Zahnarzt", .start_ms = 0, .end_ms = 3'600'000}}});
  draw();
  EXPECT_TRUE(ui.shows("0 Kontakte und 1 Termine warten. iPhone und Computer müssen im selben WLAN sein."));
  ui.click("QR-Code zeigen");
  draw(2);
  EXPECT_TRUE(shows_notice("Dieser Computer ist mit keinem Netzwerk verbunden.", NoticeLevel::Blocking));
  EXPECT_EQ(button("QR-Code zeigen"), true);
  EXPECT_FALSE(app.qr_texture);
  // The refused attempt was noted too, since the fake records its arguments before failing.
  EXPECT_TRUE(started[0].first.empty());
  EXPECT_NE(started[0].second.find("SUMMARY:Zahnarzt"), std::string::npos);

  handover_fails = false;  // a later click tries again
  ui.click("QR-Code zeigen");
  draw(2);
  EXPECT_TRUE(app.handover);
  EXPECT_FALSE(app.handover_error);
  EXPECT_TRUE(notices().empty());
}

// Sets up everything a run can leave behind, then checks that one click clears it: server,
// texture, remembered folder key, chosen method and devices.
TEST_F(Summary, fertig_stops_the_server_and_forgets_the_run) {
  const fs::path key_folder = scratch_ / "geschuetzt";
  devices::folder::remember_key(key_folder, devices::folder::Key{});
  // Set to something other than the expected end value, so that the return to Switch is really
  // observed.
  app.method = Method::Lite;
  finished({.pending_contacts = {contact("Anna")}});
  draw();
  ui.click("QR-Code zeigen");
  draw();
  // The id is copied now because the app's own optional is empty after the click, and the list of
  // freed textures has to be compared with it.
  const ImTextureID qr = *app.qr_texture;
  textures();
  ASSERT_FALSE(stops.at(0)->load());

  ui.click("Fertig");
  draw();
  // The flag is read through the fixture's shared pointer, as the app no longer holds a server at
  // this point.
  EXPECT_TRUE(stops[0]->load());
  EXPECT_FALSE(app.handover);
  EXPECT_FALSE(app.qr_texture);
  EXPECT_EQ(textures().frees, std::vector<ImTextureID>{qr});
  EXPECT_FALSE(devices::folder::cached_key(key_folder));
  EXPECT_EQ(app.page, Page::Home);
  EXPECT_EQ(app.flow, Flow::Transfer);
  EXPECT_EQ(app.method, Method::Switch);
  EXPECT_TRUE(app.watch.rescan().load());
  // The home page chooses anew from what is listed: nothing here.
  EXPECT_FALSE(app.source_id);
  EXPECT_FALSE(app.target_id);
}

// A retry leaves the hand-over running. When the page comes back it shows the existing code and
// address at once, with one start in total and the stop flag still unset.
TEST_F(Summary, after_erneut_versuchen_the_running_server_is_shown_again) {
  hold = true;
  finished({.results = {result(ContentType::Contacts, 0, 1)}, .pending_contacts = {contact("Anna")}});
  draw();
  ui.click("QR-Code zeigen");
  draw();
  ui.click("Erneut versuchen");
  draw();
  ASSERT_EQ(app.page, Page::Content);
  held.clear();
  // A new run that again leaves records for the phone.
  finished({.results = {result(ContentType::Contacts, 0)}, .pending_contacts = {contact("Ben")}});
  // The held scan never leads to a transfer, so the test puts the page back by hand.
  app.page = Page::Summary;
  draw();
  EXPECT_FALSE(ui.shows("QR-Code zeigen"));
  EXPECT_TRUE(ui.shows(URL));
  EXPECT_TRUE(ui.find("", Kind::Image));
  EXPECT_EQ(started.size(), 1u);
  EXPECT_FALSE(stops[0]->load());
}

// An id made by the test plays the part of an earlier picture. Creating the new one must free
// exactly that id, otherwise the old texture would stay allocated.
TEST_F(Summary, a_new_picture_releases_the_one_it_replaces) {
  finished({.pending_contacts = {contact("Anna")}});
  const ImTextureID old_texture = parts::new_texture_id();
  app.qr_texture = old_texture;
  draw();
  ui.click("QR-Code zeigen");
  draw();
  ASSERT_TRUE(app.qr_texture);
  EXPECT_NE(*app.qr_texture, old_texture);
  EXPECT_EQ(textures().frees, std::vector<ImTextureID>{old_texture});
}

// ---- the grid in the window

constexpr const char* FIND_MY_ON =
    "„Wo ist?“ ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Ihr Name > Wo ist?) und erneut "
    "versuchen.";

// The summary after a clone between two iPhones, run by the clone thread on fake tools: it
// succeeds, or the target refuses with `blocker`.
class CloneSummary : public Summary {
 protected:
  // Every step of the clone succeeds by default. The free space is 2 to the power of 40 bytes, one
  // tebibyte, so that lack of room does not end the run.
  CloneSummary() {
    app.services.data_dir = [this] { return scratch_.path(); };
    app.services.free_space = [](const auto&) { return std::uint64_t{1} << 40; };
    app.services.make_backup = [](const auto&, const auto&, const auto&) -> model::Result<void> { return {}; };
    app.services.restore_clone = [](const auto&, const auto&, const auto&, bool, const auto&) -> model::Result<void> {
      return {};
    };
  }
  void clone(std::optional<std::string> blocker) {
    // The blocker is captured by value, because the clone thread may call this function after the
    // parameter of clone() is gone.
    app.services.restore_blocker = [blocker](const std::string&) { return blocker; };
    app.source_info = DeviceInfo{.id = "s", .name = "iPhone von Anna", .serial = "udid-s", .kind = DeviceKind::Ios};
    app.target_info = DeviceInfo{.id = "t", .name = "iPhone von Ben", .serial = "udid-t", .kind = DeviceKind::Ios};
    app.start_clone();
    draw(3);  // the transfer page hands over to the summary
    ASSERT_EQ(app.page, Page::Summary);
  }
  // A pointer's click on the middle of the button, as drawn in the last frame.
  void press(std::string_view label) {
    const parts::Item* b = ui.find(label, Kind::Button);
    ASSERT_TRUE(b) << label;
    ui.click_at(b->rect.centre(), [&] { app.draw(); });
    EXPECT_FALSE(ui.pending());
  }
  // The bottom of the grid's last row: its cells are the texts before the first notice or button.
  float grid_bottom() const {
    float bottom = 0;
    bool in_grid = false;
    for (const auto& i : ui.items()) {
      if (i.text == "Inhalt") in_grid = true;
      if (!in_grid) continue;
      // The first item that is not plain text, a notice or a button, ends the grid.
      if (i.kind != Kind::Text) break;
      bottom = std::max(bottom, i.rect.y1);
    }
    return bottom;
  }
};

// The central panel ends 18 above the window's lower edge.
constexpr float PANEL_BOTTOM = 640 - 18;

// Runs a successful and a refused clone through the same checks: the order and distance of what
// follows the grid, a rendered picture, and real pointer clicks on each button. The distance
// limits catch both an overlap with the rows and a large empty gap.
TEST_F(CloneSummary, the_notes_and_buttons_follow_the_grid_within_reach_of_the_pointer) {
  struct Case {
    std::optional<std::string> blocker;
    const char* heading;
    std::vector<const char*> buttons;
    const char* picture;
  } cases[] = {
      {std::nullopt, "Übertragung abgeschlossen", {"Fertig"}, "summary_clone.png"},
      {FIND_MY_ON, "Übertragung fehlgeschlagen", {"Erneut versuchen", "Fertig"}, "summary_clone_failed.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    clone(c.blocker);
    EXPECT_EQ(heading(), c.heading);
    // What follows the grid starts right below its rows, and all of it lies inside the panel.
    const parts::Item* next = c.blocker ? ui.find("", Kind::Notice) : ui.find("Fertig", Kind::Button);
    if (c.blocker) {
      // The blocker's text is expected verbatim between the kind's label and the sentence that the
      // target was left unchanged, as the single notice and at warning level.
      const std::string note = fmt::format("Klon (alle Inhalte und Einstellungen): {} Am Zielgerät wurde nichts "
                                           "verändert.", *c.blocker);
      EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{note, static_cast<int>(NoticeLevel::Warning)}}));
      next = ui.find(note, Kind::Notice);
    }
    ASSERT_TRUE(next);
    // The next element must begin below the last row, but less than 40 further down.
    EXPECT_GT(next->rect.y0, grid_bottom());
    EXPECT_LT(next->rect.y0, grid_bottom() + 40);
    for (const char* b : c.buttons) {
      ASSERT_TRUE(ui.find(b, Kind::Button)) << b;
      EXPECT_LE(ui.find(b, Kind::Button)->rect.y1, PANEL_BOTTOM) << b;
    }

    // What a person sees: the buttons' fills are not covered by anything.
    const auto none = [](parts::Recorder&) {};
    const offscreen::Picture picture = picture_of(app, {none, none});
    ASSERT_TRUE(offscreen::save_png(picture, picture_path(c.picture)));
    const parts::Rect fertig = ui.find("Fertig", Kind::Button)->rect;
    ASSERT_LT(fertig.centre().y, static_cast<float>(picture.height));
    // Samples a point six pixels in from the button's left edge, at half its height. Row times
    // width plus column, times four, is the offset of that pixel's red byte.
    const std::uint8_t* px =
        &picture.rgba[(static_cast<std::size_t>(fertig.centre().y) * picture.width + static_cast<std::size_t>(fertig.x0) + 6) * 4];
    EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{254, 191, 0}));  // the accent fill

    hold = true;  // a new scan waits
    for (const char* b : c.buttons) {
      // The previous press has left the summary, so the page is set again, and two frames are
      // drawn to give press() current positions.
      app.page = Page::Summary;
      draw(2);
      press(b);
      EXPECT_EQ(app.page, std::string_view(b) == "Fertig" ? Page::Home : Page::Content) << b;
    }
    // Holding has to end before the next case, whose clone must run through to the summary.
    held.clear();
    hold = false;
  }
}

// The same results are drawn in three window sizes. Only the two heads made of two words may wrap,
// and only in the narrow window; in every size neighbouring heads keep a distance of 22.
TEST_F(Summary, heads_wrap_only_where_they_do_not_fit_22_apart) {
  finished({.results = {result(ContentType::Contacts, 12), result(ContentType::Messages, 340, 2)}});
  struct Case {
    ImVec2 window;
    bool wrapped;
  } cases[] = {{{1024, 640}, true}, {{1600, 900}, false}, {{1920, 1080}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.x);
    // A separate headless window of the wanted size, so the fixture's own one keeps its
    // dimensions.
    test::Headless window(c.window);
    window.frames(2, [&] { app.draw(); });
    // "Inhalt" is a single word and cannot wrap between words, so its height serves as the measure
    // of one line.
    const float line = window.find("Inhalt")->rect.height();
    std::vector<parts::Rect> heads;
    for (const char* head : {"Gelungen", "Duplikate", "Nicht unterstützt", "Nicht übertragen", "Abgebrochen"})
      heads.push_back(window.find(head)->rect);
    for (std::size_t h = 0; h < heads.size(); ++h) {
      // Indexes 2 and 3 are "Nicht unterstützt" and "Nicht übertragen".
      const bool two_words = h == 2 || h == 3;
      EXPECT_EQ(heads[h].height(), two_words && c.wrapped ? 2 * line : line) << h;
      // Each head is the widest cell of its column, so the heads stand 22 apart.
      if (h > 0) EXPECT_EQ(heads[h].x0 - heads[h - 1].x1, 22) << h;
    }
  }
}

TEST_F(Summary, a_grid_too_wide_for_its_card_scrolls_sideways_and_takes_only_its_rows_height) {
  // Counts of ten and nine digits widen their columns until the grid no longer fits into 360.
  finished({.results = {result(ContentType::Contacts, 1'234'567'890, 987'654'321)}});
  test::Headless narrow;
  // Calls the page function directly inside a window of fixed size, without the app's surrounding
  // frame, so the right edge is known to be 360.
  const auto page = [&] {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({360, 556});
    ImGui::Begin("seite", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    pages_content::summary(app);
    ImGui::End();
  };
  narrow.frames(2, page);
  const parts::Item* last_head = narrow.find("Abgebrochen");
  ASSERT_TRUE(last_head);
  EXPECT_GT(last_head->rect.x1, 360);  // past the card's edge: reached by scrolling
  float grid_bottom = 0;
  for (const char* cell : {"Kontakte", "1234567890", "987654321"})
    grid_bottom = std::max(grid_bottom, narrow.find(cell)->rect.y1);
  // The grid's own region: its rows whole above the sideways scrollbar, and nothing more below.
  const ImGuiWindow* region = nullptr;
  // ImGui builds a child window's name from its parent's name and its own id, so the region is
  // found by a part of its name.
  for (const ImGuiWindow* w : narrow.context()->Windows)
    if (std::string_view(w->Name).find("ergebnis") != std::string_view::npos) region = w;
  ASSERT_TRUE(region);
  EXPECT_TRUE(region->ScrollbarX);
  const float scrollbar = narrow.context()->Style.ScrollbarSize, cell_padding = 4;
  const float region_bottom = region->Pos.y + region->Size.y;
  // These two bounds enclose the height: the last row with its padding of 4 must end above the
  // scrollbar, and the region may be at most 1 taller than row, padding and scrollbar together.
  EXPECT_LE(grid_bottom + cell_padding, region_bottom - scrollbar);
  EXPECT_LE(region_bottom, grid_bottom + cell_padding + scrollbar + 1);
  // Then the card's margin and a gap: "Fertig" is in reach.
  const parts::Item* fertig = narrow.find("Fertig", Kind::Button);
  ASSERT_TRUE(fertig);
  EXPECT_GT(fertig->rect.y0, region_bottom);
  // The card's margin and the gap may add up to less than 34.
  EXPECT_LT(fertig->rect.y0, region_bottom + 16 + 10 + 8);
  narrow.click_at(fertig->rect.centre(), page);
  EXPECT_EQ(app.page, Page::Home);
}

// ---- the real server, in a network of the test's own

TEST(SummaryNetwork, runs_in_a_namespace_with_a_network) {
  if (auto why = test::no_namespaces()) GTEST_SKIP() << *why;
  test::run_in_namespace("DISABLED_SummaryInNetwork.*", true);
}

// Derives from Pages and not from Summary, so the fake server is not installed and the app starts
// its own. SetUp skips the body when the environment variable is missing, even if disabled tests
// were asked for.
class DISABLED_SummaryInNetwork : public Pages {
 protected:
  void SetUp() override {
    if (!platform::get_env(test::ENV_NETNS)) GTEST_SKIP() << "runs only inside its own network namespace";
  }
};

// Decodes the picture with zbarimg and drops the newline it prints after the code. If the program
// cannot be run, the reason is returned as the text, so the caller's comparison fails and shows
// it.
std::string zbar(const fs::path& png) {
  auto out = proc::run("zbarimg", {"--raw", "-q", "-Sbinary", png.string()}, std::chrono::seconds(30));
  if (!out) return "zbarimg: " + out.error().text;
  std::string text = out->out;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Whether curl reaches the address; its body goes to `body`.
bool fetch(const std::string& url, std::string* body = nullptr) {
  auto out = proc::run("curl", {"-sS", "--max-time", "5", url}, std::chrono::seconds(10));
  if (!out || !out->success) return false;
  if (body) *body = out->out;
  return true;
}

// The whole path with no fake server: click, draw, decode the saved picture, fetch the landing
// page and the contacts, then press "Fertig" and wait until the address no longer answers.
TEST_F(DISABLED_SummaryInNetwork, the_drawn_code_reads_back_as_the_servers_address_until_fertig) {
  app.source_info = DeviceInfo{.id = "a", .name = "Testgerät A", .kind = DeviceKind::Folder};
  app.target_info = DeviceInfo{.id = "ios", .name = "iPhone von Anna", .kind = DeviceKind::Ios};
  app.page = Page::Summary;
  app.live.update([](Live& l) {
    l.results = {result(ContentType::Contacts, 0), result(ContentType::Calendar, 0)};
    l.pending_contacts = {contact("Anna Beispiel"), contact("Ben Muster")};
    l.pending_events = {model::Event{.title = "Zahnarzt", .start_ms = 1'700'000'000'000, .end_ms = 1'700'003'600'000}};
    l.elapsed_secs = 42;
    l.finished = true;
  });
  const auto none = [](parts::Recorder&) {};
  const offscreen::Picture picture =
      picture_of(app, {none, [](parts::Recorder& r) { r.click("QR-Code zeigen"); }, none, none});
  ASSERT_TRUE(app.handover) << app.handover_error.value_or("");
  // Copied, because "Fertig" clears the hand-over while the address is still needed to see the
  // server go away.
  const std::string url = app.handover->url;
  EXPECT_TRUE(url.starts_with(std::string("http://") + test::ADDRESS + ":")) << url;

  // Kept beside the test program to be looked at.
  const fs::path png = picture_path("summary_qr.png");
  ASSERT_TRUE(offscreen::save_png(picture, png));
  EXPECT_EQ(zbar(png), url);

  std::string landing;
  ASSERT_TRUE(fetch(url, &landing));
  EXPECT_NE(landing.find("Kontakte hinzufügen"), std::string::npos);
  EXPECT_NE(landing.find("Termine hinzufügen"), std::string::npos);
  std::string vcard;
  ASSERT_TRUE(fetch(url + "/kontakte.vcf", &vcard));
  EXPECT_NE(vcard.find("FN:Ben Muster"), std::string::npos);

  picture_of(app, {none, [](parts::Recorder& r) { r.click("Fertig"); }});
  ASSERT_EQ(app.page, Page::Home);
  // The server notices within about 100 ms and closes its port.
  bool stopped = false;
  // Up to 30 tries with 100 ms before each, so at least 3 seconds pass before the test gives up;
  // it ends early at the first failed fetch.
  for (int i = 0; i < 30 && !stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopped = !fetch(url);
  }
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace velunor::ui

