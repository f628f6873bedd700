// A whole run between the two sample devices, driven only by clicks through the pages, with the
// program's own worker threads and devices.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "devices/open/open.hpp"
#include "support/env_guard.hpp"
#include "support/headless.hpp"
#include "support/scratch.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui {
namespace {

using namespace std::chrono_literals;
using model::ContentType;
using parts::Kind;

class WholeRun : public ::testing::Test {
 protected:
  WholeRun() {
    env_.set("TMPDIR", std::nullopt);
    // Sends what the program stores in its cache and data folders into the scratch folder, away
    // from the user's own; XDG_CACHE_HOME serves Linux and LOCALAPPDATA Windows.
    env_.set("XDG_CACHE_HOME", (scratch_ / "cache").string());
    env_.set("LOCALAPPDATA", (scratch_ / "daten").string());
  }
  void frame() {
    ui.frame([&] { app.draw(); });
  }
  // A label that was not drawn leaves the click pending and fails here. The ASSERT leaves only
  // this helper, and the test itself goes on.
  void click(const std::string& label) {
    ui.click(label);
    frame();
    ASSERT_FALSE(ui.pending()) << label << " was not there to click";
  }
  // Draws frames until `done` holds, as the window would while threads work.
  template <class F>
  bool frames_until(F&& done) {
    // The deadline turns a stuck worker into a false result and a failed test instead of an
    // endless loop. done() is asked first, so a state already reached costs no frame.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
      frame();
    }
    return true;
  }

  // Members are destroyed in reverse order: app goes first, while the environment guard and the
  // scratch folder it works in are still there.
  test::Scratch scratch_{"ablauf"};
  test::EnvGuard env_;
  test::Headless ui;
  App app{watch::Shared(false, watch::Services{}), std::nullopt};
};

// A failed listing is reported here and gives an empty set; the set also makes the order of the
// listing irrelevant.
std::set<std::string> rels(devices::Device& d, ContentType kind) {
  std::set<std::string> out;
  auto listed = d.list_files(kind, devices::Ctx());
  EXPECT_TRUE(listed) << listed.error().text;
  if (listed)
    for (const auto& f : *listed) out.insert(f.rel);
  return out;
}

TEST_F(WholeRun, sample_devices_from_the_driver_page_to_the_summary) {
  frame();
  click("Treiber verwalten");
  click("Testgeräte anzeigen");
  ASSERT_TRUE(app.show_test_devices) << app.test_error.value_or("");
  click("Zurück");
  frame();
  // Both sample devices were chosen without a click on either of them.
  ASSERT_EQ(app.source_info->name, "Testgerät A");
  ASSERT_EQ(app.target_info->name, "Testgerät B");

  click("Weiter");
  EXPECT_EQ(app.page, Page::Setup);
  // The result of the checks arrives while frames are drawn. One more frame is needed once it is
  // there, since find() reads the frame last drawn.
  ASSERT_TRUE(frames_until([&] { return app.checks.get().has_value(); }));
  frame();
  EXPECT_EQ(ui.find("Weiter", Kind::Button)->enabled, true);
  click("Weiter");
  EXPECT_EQ(app.page, Page::Method);
  frame();
  EXPECT_EQ(ui.texts(Kind::Radio), std::vector<std::string>{"Switch"});  // two folders: no other way
  click("Weiter");
  EXPECT_EQ(app.page, Page::Content);
  ASSERT_TRUE(frames_until([&] { return app.scan_done.get(); }));
  frame();
  // Sample B holds one of A's pictures and one of its contacts already.
  EXPECT_TRUE(ui.shows("11 neu"));
  EXPECT_TRUE(ui.shows("1 Duplikate"));
  ASSERT_EQ(ui.find("Übertragung starten", Kind::Button)->enabled, true);

  click("Übertragung starten");
  EXPECT_EQ(app.page, Page::Transfer);
  ASSERT_TRUE(frames_until([&] { return app.page == Page::Summary; }));
  const engine::Live live = app.live.copy();
  EXPECT_EQ(live.error, std::nullopt);
  std::uint64_t failed = 0, ok = 0;
  for (const auto& r : live.results) {
    failed += r.failed;
    ok += r.ok;
  }
  EXPECT_EQ(failed, 0u);
  // Without this an empty result list would pass, as it has no failures either.
  EXPECT_GT(ok, 0u);
  frame();
  EXPECT_TRUE(ui.find("Übertragung abgeschlossen", Kind::Heading));
  EXPECT_TRUE(ui.shows("Übertragung von Testgerät A auf Testgerät B"));
  click("Fertig");
  EXPECT_EQ(app.page, Page::Home);

  // What arrived in sample B.
  auto target = devices::open(app.test_devices[1]);
  ASSERT_TRUE(target) << target.error().text;
  const std::set<std::string> pictures = rels(**target, ContentType::Pictures);
  // 11 new pictures and the one B already had, so the duplicate was not stored a second time.
  EXPECT_EQ(pictures.size(), 12u);
  EXPECT_TRUE(pictures.contains("DCIM/Camera/foto_011.jpg"));
  EXPECT_EQ(rels(**target, ContentType::Videos), std::set<std::string>{"DCIM/Camera/video_1.mp4"});
  EXPECT_EQ(rels(**target, ContentType::Documents), std::set<std::string>{"Download/rechnung.pdf"});
  EXPECT_EQ(rels(**target, ContentType::Apps), std::set<std::string>{"de.beispiel.app"});
  auto contacts = (*target)->read_records(ContentType::Contacts, devices::Ctx());
  ASSERT_TRUE(contacts);
  std::set<std::string> names;
  for (const auto& c : std::get<std::vector<model::Contact>>(contacts->data)) names.insert(c.name);
  EXPECT_TRUE(names.contains("Bernd Muster"));
  EXPECT_TRUE(names.contains("Clara Probe"));
  for (ContentType kind : {ContentType::Calendar, ContentType::Messages, ContentType::Calls}) {
    auto stored = (*target)->read_records(kind, devices::Ctx());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->len(), 1u) << model::label(kind);
  }
}

}  // namespace
}  // namespace velunor::ui
