// The example states, each drawn without any display: what the page says (through the recorder
// of the same frames) and what it looks like (against a reference picture kept beside this test).
//
// The work some states start (the check, the scan, the backup list) runs at once here, so every
// picture shows the settled page. What differs from run to run is pinned: the clock (backup name
// and backup dates), the free space, and the length of the folder paths the pages show.
//
// VELUNOR_WRITE_FIXTURES=1 writes the reference pictures anew into the source tree; look at each
// one before keeping it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "devices/folder/keys.hpp"
#include "engine/samples.hpp"
#include "model/format.hpp"
#include "offscreen/offscreen.hpp"
#include "support/drawn.hpp"
#include "support/env_guard.hpp"
#include "support/pictures.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui {
namespace {

namespace fs = std::filesystem;
using parts::Item;
using parts::Kind;

constexpr std::uint64_t FREE = 64'000'000'000;
constexpr std::int64_t PINNED_MS = 1'735'725'600'000;  // 2025-01-01 10:00 UTC
constexpr const char* PINNED_NAME = "Backup 01.01.2025 10-00";
constexpr unsigned PASSES = 4;
// Reference pictures are compared at half size: a pixel differs when a channel is off by more
// than this, and the share of such pixels may not pass the limit. The texts that show the test's
// own folder (its name differs from run to run) are left out of the comparison.
constexpr int PIXEL_TOLERANCE = 8;
constexpr double SHARE_LIMIT = 0.001;

const fs::path FIXTURES = fs::path(VELUNOR_TEST_DIR) / "fixtures" / "demo";

// A private folder whose path takes the same room in every run ("/tmp/velunor-demo-" and six
// random digits, which are all equally wide in the typeface), so the pages around the paths they
// show are laid out alike.
class FixedFolder {
 public:
  FixedFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = "velunor-demo-";
      for (int i = 0; i < 6; ++i) name += static_cast<char>('0' + random() % 10);
      const fs::path p = fs::path("/tmp") / name;
      std::error_code ec;
      if (fs::create_directory(p, ec)) path_ = p;
    }
    if (!path_.empty()) fs::permissions(path_, fs::perms::owner_all);
  }
  ~FixedFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using test::Drawn;

Drawn draw_offscreen(App& app, unsigned passes = PASSES) { return test::draw_offscreen(app, passes); }

class DemoScreens : public ::testing::Test {
 protected:
  DemoScreens() {
    // The sample folders and the profile lie in the fixed folder.
    env_.set("TMPDIR", std::nullopt);
    env_.set("XDG_CACHE_HOME", (folder_.path() / "c").string());
    env_.set("USERPROFILE", (folder_.path() / "p").string());
    env_.set("LOCALAPPDATA", (folder_.path() / "d").string());
  }
  ~DemoScreens() override { devices::folder::forget_keys(); }

  void SetUp() override {
    if (folder_.path().empty()) GTEST_SKIP() << "no folder of our own in /tmp";
  }

  // A fresh App whose workers run at once, with the clock and the disk pinned, in state `name`.
  std::unique_ptr<App> settled(std::string_view name) {
    auto app = std::make_unique<App>(watch::Shared(false, watch::Services{}), std::nullopt);
    app->services.spawn = [](std::function<void()> work) { work(); };
    app->services.free_space = [](const fs::path&) { return FREE; };
    app->services.list_backups = [real = app->services.list_backups](const fs::path& dir) {
      BackupList list = real(dir);
      for (auto& [info, manifest] : list) manifest.created_ms = PINNED_MS;
      return list;
    };
    app->backup_name = PINNED_NAME;
    app->demo_screen(name);
    for (auto* d : {&app->source_info, &app->target_info})
      if (*d && (*d)->kind == devices::DeviceKind::Folder) (*d)->free_bytes = FREE;
    for (auto& d : app->test_devices)
      if (d.kind == devices::DeviceKind::Folder) d.free_bytes = FREE;
    return app;
  }

  FixedFolder folder_;
  test::EnvGuard env_;
};

// ---- the states

TEST_F(DemoScreens, every_state_starts_from_the_two_sample_folders_as_source_and_target) {
  struct Case {
    std::string name;
    Page page;
  } cases[] = {
      {"start", Page::Home},          {"viele", Page::Content},     {"backup", Page::BackupSetup},
      {"pruefen", Page::Setup},       {"methode", Page::Method},    {"inhalte", Page::Content},
      {"treiber", Page::Drivers},     {"passwort", Page::BackupSetup}, {"abschluss", Page::Summary},
      {"uebertragung", Page::Transfer}, {"wiederherstellen", Page::RestoreSelect},
      // Any other name: the home page with the samples.
      {"", Page::Home},               {"Start", Page::Home},        {"screenshot", Page::Home},
  };
  for (const Case& c : cases) {
    auto app = settled(c.name);
    EXPECT_EQ(app->page, c.page) << c.name;
    ASSERT_EQ(app->test_devices.size(), 2u) << c.name << app->test_error.value_or("");
    EXPECT_TRUE(app->show_test_devices) << c.name;
    EXPECT_EQ(app->source_id, app->test_devices[0].id) << c.name;
    EXPECT_EQ(app->target_id, app->test_devices[1].id) << c.name;
    EXPECT_EQ(app->source_info->name, "Testgerät A") << c.name;
    EXPECT_EQ(app->target_info->name, "Testgerät B") << c.name;
  }
}

TEST_F(DemoScreens, phones_replace_the_samples_and_become_source_and_target_on_the_home_page) {
  auto app = settled("handy");
  ASSERT_EQ(app->test_devices.size(), 2u);
  const DeviceInfo a = app->test_devices[0], b = app->test_devices[1];
  EXPECT_EQ(a.kind, devices::DeviceKind::Wpd);
  EXPECT_TRUE(a.state.is_ready());
  EXPECT_EQ(b.kind, devices::DeviceKind::Adb);
  EXPECT_FALSE(b.state.is_ready());
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(app->source_id, a.id);
  EXPECT_EQ(app->target_id, b.id);
  const Drawn d = draw_offscreen(*app, 1);
  EXPECT_EQ(app->source_info, a);
  EXPECT_EQ(app->target_info, b);
  EXPECT_TRUE(d.shows("Geräte bereit"));
}

TEST_F(DemoScreens, many_pictures_wait_for_a_scan_that_never_ends) {
  auto app = settled("viele");
  const auto plans = app->plans.get();
  ASSERT_EQ(plans.size(), 1u);
  const engine::TypePlan& p = plans[0];
  EXPECT_EQ(p.kind, model::ContentType::Pictures);
  EXPECT_EQ(p.support, devices::Support::yes());
  ASSERT_EQ(p.files.size(), 40'000u);
  EXPECT_EQ(p.files[0].rel, "DCIM/Ordner0/foto_0.jpg");
  EXPECT_EQ(p.files[39'999].rel, "DCIM/Ordner39/foto_39999.jpg");
  EXPECT_EQ(p.files[41].size, 3'000'000u);
  EXPECT_EQ(p.count, 40'000u);
  EXPECT_EQ(p.bytes, 120'000'000'000u);
  EXPECT_TRUE(p.chosen);
  ASSERT_EQ(p.stats.size(), 40u);
  EXPECT_EQ(p.stats[0].count, 1'000u);
  EXPECT_FALSE(app->scan_done.get());
  EXPECT_EQ(app->ctx.status(), "Videos werden gelesen...");
}

TEST_F(DemoScreens, the_restore_state_twice_in_a_row_still_lists_two_backups_and_asks_on_the_first) {
  for (int round = 0; round < 2; ++round) {
    auto app = settled("wiederherstellen");
    EXPECT_EQ(app->backup_dir, engine::test_root() / "backups");
    EXPECT_EQ(app->flow, Flow::Restore);
    const Drawn d = draw_offscreen(*app, 1);
    ASSERT_EQ(app->backups.size(), 2u) << round;
    std::vector<std::string> names;
    for (const auto& [info, manifest] : app->backups) names.push_back(manifest.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Backup mit Passwort", "Backup ohne Passwort"}));
    EXPECT_EQ(app->delete_confirm, std::optional<std::size_t>(0)) << round;
    EXPECT_TRUE(d.shows("Möchten Sie dieses Backup wirklich löschen?")) << round;
    EXPECT_EQ(d.enabled("Ja, löschen", Kind::Link), true) << round;
  }
}

TEST_F(DemoScreens, without_sample_folders_no_device_is_chosen_and_the_state_still_applies) {
  // A file where the private temporary folder would be made.
  const fs::path blocker = folder_.path() / "kein-ordner";
  { std::ofstream(blocker) << "x"; }
  env_.set("XDG_CACHE_HOME", blocker.string());
  auto app = std::make_unique<App>(watch::Shared(false, watch::Services{}), std::nullopt);
  app->demo_screen("treiber");
  EXPECT_TRUE(app->test_error.has_value());
  EXPECT_FALSE(app->show_test_devices);
  EXPECT_FALSE(app->source_id.has_value());
  EXPECT_FALSE(app->target_id.has_value());
  EXPECT_FALSE(app->source_info.has_value());
  EXPECT_EQ(app->page, Page::Drivers);
}

// ---- the pictures

struct Screen {
  std::string name;
  std::vector<std::string> texts;           // shown, with any kind
  std::function<void(const Drawn&)> check;  // what else the page must show
};

// gtest names a case by its screen, not by its bytes.
void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

const std::vector<Screen>& screens() {
  using devices::NoticeLevel;
  static const std::vector<Screen> list = {
      {"start", {"Geräte bereit", "Testgerät A", "Testgerät B", "QUELLE", "ZIEL"},
       [](const Drawn& d) { EXPECT_EQ(d.enabled("Weiter", Kind::Button), true); }},
      {"handy",
       {"Beispiel-Handy mit einem recht langen Namen", "Android-Gerät S2", "Modell X1", "Dateimodus (MTP)",
        fmt::format("Interner Speicher: {} frei von {}", model::fmt_size(158'000'000'000),
                    model::fmt_size(512'000'000'000)),
        "Dateimodus: Bilder, Videos, Musik und Dokumente gehen sofort"},
       [](const Drawn& d) {
         EXPECT_TRUE(d.notice("Tippen Sie am Handy auf „Zulassen“, um USB-Debugging für diesen Computer zu erlauben.",
                              NoticeLevel::Warning));
         EXPECT_EQ(d.enabled("Weiter", Kind::Button), false);
         EXPECT_EQ(d.enabled("Sichern", Kind::Button), true);
       }},
      {"viele", {"Inhalt auswählen", "Von Testgerät A auf Testgerät B", "Videos werden gelesen...", "Bilder",
                 "40000 neu", model::fmt_size(120'000'000'000)},
       [](const Drawn& d) { EXPECT_EQ(d.enabled("Übertragung starten", Kind::Button), false); }},
      {"backup", {"Backup erstellen", "Quelle: Testgerät A", "Speicherort", fmt::format("Frei: {}", model::fmt_size(FREE)),
                  "Backup-Name", "Backup mit Passwort schützen"},
       [](const Drawn& d) { EXPECT_EQ(d.enabled("Weiter", Kind::Button), true); }},
      {"pruefen", {"Geräte einrichten", "Testgerät A", "Testgerät B", "Erneut prüfen"},
       [](const Drawn& d) { EXPECT_EQ(d.enabled("Weiter", Kind::Button), true); }},
      {"methode", {"Methode auswählen", "Von Testgerät A auf Testgerät B", "Switch",
                   "Mit Auswahl der zu übertragenden Inhalte"},
       [](const Drawn& d) {
         // Two backup folders allow nothing else.
         EXPECT_FALSE(d.shows("Klonen"));
         EXPECT_FALSE(d.shows("Lite switch"));
       }},
      {"inhalte", {"Inhalt auswählen", "Von Testgerät A auf Testgerät B", "Kontakte", "Kalender", "Nachrichten",
                   "Anrufprotokolle", "Bilder", "Videos", "Musik", "Dokumente", "Apps", "Lesezeichen"},
       [](const Drawn& d) {
         EXPECT_FALSE(d.shows("Videos werden gelesen..."));
         EXPECT_EQ(d.enabled("Übertragung starten", Kind::Button), true);
       }},
      {"treiber", {"Treiber verwalten", "Android-Werkzeuge", "iPhone-Werkzeuge", "Apple-Gerätetreiber",
                   "Android-USB-Treiber"},
       [](const Drawn& d) {
         const Item* box = d.find("Testgeräte anzeigen", Kind::Checkbox);
         ASSERT_NE(box, nullptr);
         EXPECT_TRUE(box->on);
         EXPECT_FALSE(d.shows("QUELLE"));  // no columns on this page
       }},
      {"passwort", {"Backup erstellen", "Passwort", "Passwort bestätigen"},
       [](const Drawn& d) {
         EXPECT_TRUE(d.notice("Die Passwörter stimmen nicht überein, versuchen Sie es erneut.", NoticeLevel::Blocking));
         EXPECT_EQ(d.enabled("Weiter", Kind::Button), false);
         const Item* field = d.find("Passwort", Kind::Input);
         ASSERT_NE(field, nullptr);
         EXPECT_EQ(field->value, "tannwald");
       }},
      {"abschluss",
       {"Übertragung mit Lücken abgeschlossen", "Übertragung von Testgerät A auf Testgerät B",
        fmt::format("Gesamte Zeit: {}", model::fmt_duration(754)), "Kontakte", "Bilder", "Nachrichten", "412", "2871",
        "960", "Bilder: Einzelheiten einblenden"},
       [](const Drawn& d) {
         EXPECT_TRUE(d.notice("Nachrichten: Apple lässt Nachrichten nur beim Klonen eines anderen iPhones zu. Sie "
                              "bleiben im Backup als Textdatei erhalten.",
                              NoticeLevel::Info));
         EXPECT_EQ(d.enabled("Fertig", Kind::Button), true);
       }},
      {"uebertragung",
       {"Übertragung läuft", "Von Testgerät A auf Testgerät B", "Gesamtfortschritt", "60%",
        model::remaining_text(190), fmt::format("{} von {} übertragen", model::fmt_size(620), model::fmt_size(1000)),
        "Bilder wird übertragen...", "foto_007.jpg", "Kontakte", "2 gelungen"},
       [](const Drawn& d) {
         EXPECT_TRUE(d.notice("Das Gerät nicht trennen.", NoticeLevel::Warning));
         EXPECT_EQ(d.enabled("Abbrechen", Kind::Button), true);
         EXPECT_EQ(d.enabled("Zum Hauptmenü", Kind::Button), false);
       }},
      {"wiederherstellen",
       {"Backup auswählen", "Backup mit Passwort", "Backup ohne Passwort", "Möchten Sie dieses Backup wirklich löschen?",
        "Ja, löschen", "Nein", "Zielgerät auswählen", "Testgerät B"},
       [](const Drawn& d) {
         // Both rows with their (pinned) date and device; only the second offers "Löschen".
         int rows = 0;
         for (const Item& i : d.items) rows += i.text.starts_with("01.01.2025 10:00 UTC  ·  Beispiel-Handy  ·  ");
         EXPECT_EQ(rows, 2);
         EXPECT_EQ(d.enabled("Löschen", Kind::Link), true);
         EXPECT_EQ(d.enabled("Weiter", Kind::Button), false);  // the selected backup wants its password
         EXPECT_TRUE(d.shows("Das Backup ist passwortgeschützt"));
       }},
  };
  return list;
}

// Paints the rectangle (in points of the full picture) of a picture shrunk by `factor` black.
void blank(offscreen::Picture& p, const parts::Rect& r, float factor) {
  const auto x0 = static_cast<std::uint32_t>(std::max(0.0f, std::floor(r.x0 / factor)));
  const auto y0 = static_cast<std::uint32_t>(std::max(0.0f, std::floor(r.y0 / factor)));
  const auto x1 = std::min(p.width, static_cast<std::uint32_t>(std::ceil(r.x1 / factor)));
  const auto y1 = std::min(p.height, static_cast<std::uint32_t>(std::ceil(r.y1 / factor)));
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + c] = 0;
}

class DemoPictures : public DemoScreens, public ::testing::WithParamInterface<Screen> {};

TEST_P(DemoPictures, screen_is_drawn_without_a_display_as_its_reference_shows) {
  const Screen& screen = GetParam();
  auto app = settled(screen.name);
  const Drawn d = draw_offscreen(*app);

  for (const std::string& text : screen.texts) EXPECT_TRUE(d.shows(text)) << screen.name << ": " << text;
  screen.check(d);

  ASSERT_EQ(d.picture.width, 1024u);
  ASSERT_EQ(d.picture.height, 640u);
  EXPECT_FALSE(offscreen::is_blank(d.picture));
  // Beside the test program, to be looked at.
  const fs::path shown = fs::read_symlink("/proc/self/exe").parent_path() / "demo" / (screen.name + ".png");
  ASSERT_TRUE(offscreen::save_png(d.picture, shown));
  const auto written = test::read_png(shown);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->rgba, d.picture.rgba);

  const offscreen::Picture small = test::shrink(d.picture, 2);
  const fs::path reference = FIXTURES / (screen.name + ".png");
  if (std::getenv("VELUNOR_WRITE_FIXTURES") != nullptr) ASSERT_TRUE(offscreen::save_png(small, reference));
  const auto kept = test::read_png(reference);
  ASSERT_TRUE(kept) << "no reference picture " << reference;
  offscreen::Picture now = small, then = *kept;
  for (const Item& i : d.items) {
    if (i.text.find(folder_.path().string()) == std::string::npos) continue;
    for (auto* p : {&now, &then}) blank(*p, i.rect, 2);
  }
  const double share = test::differing_share(now, then, PIXEL_TOLERANCE);
  EXPECT_LE(share, SHARE_LIMIT) << screen.name << ": compare " << shown << " with " << reference;
}

INSTANTIATE_TEST_SUITE_P(Each, DemoPictures, ::testing::ValuesIn(screens()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velunor::ui
