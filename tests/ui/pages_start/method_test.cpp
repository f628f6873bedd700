/*
 * Checks the page that offers the transfer methods and the page that prepares a clone. The device
 * pair decides which methods are offered; going on either queues a scan or, for two iPhones to be
 * cloned, leads to the preparation and queues the Find My lookup. That page weighs consent, free
 * space and the lookup's answer before it lets the clone start. Tests set the two devices directly
 * in the App and draw the page function itself. Background work is put into a queue instead of
 * being run, so a test can count it or run it by hand.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "model/format.hpp"
#include "ui/pages_start/pages.hpp"

namespace velunor::ui {
namespace {

using devices::DeviceKind;

constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

// Builds on phone(), so the state is ready. The serial is derived from the id, "udid-t" for "t",
// which lets a test recognise whose serial a lookup asked for. It reads d.id because the parameter
// has been moved from by then.
DeviceInfo device(std::string id, DeviceKind kind, std::string system = "") {
  DeviceInfo d = phone(std::move(id), kind);
  d.serial = "udid-" + d.id;
  d.system = std::move(system);
  return d;
}

// The method and clone pages between two chosen devices; threads wait in a queue.
class Methods : public Window {
 protected:
  Methods() {
    // Replaces the spawn of the App's own services. The watcher keeps the fixture's, which runs
    // its work at once.
    app.services.spawn = [this](std::function<void()> work) { queued.push_back(std::move(work)); };
    app.page = Page::Method;
  }
  // Calls the page function instead of App::draw, so the page works on the devices a test has set.
  // Any page other than Method draws the clone preparation.
  void draw_page() {
    ui.page([&] {
      if (app.page == Page::Method) pages_start::method(app);
      else pages_start::clone_prepare(app);
    });
  }
  // The offered methods in drawing order, with " *" after the chosen one, so one comparison covers
  // offer, order and choice.
  std::vector<std::string> cards() const {
    std::vector<std::string> out;
    for (const auto& i : ui.items())
      if (i.kind == Kind::Radio) out.push_back(i.text + (i.on ? " *" : ""));
    return out;
  }

  std::vector<std::function<void()>> queued;
};

// Leading "iOS" words and spaces are skipped, also when repeated, and one plus sign is accepted.
// What stands before the first dot must then be a whole number of 32 bits: "1x" gives 0, and so
// does 4294967296, one above the largest value. Other system names and an empty text give 0 too.
TEST(IosMajor, reads_the_number_before_the_first_dot) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"iOS 17.4.1", 17}, {"iOS 15", 15},     {"", 0},           {"iOS iOS 16.1", 16}, {" 14 .2", 14},
      {"+18.0", 18},      {"iOS +18", 18},    {"iOS -1", 0},     {"iOS 1x.0", 0},      {"iPadOS 17.0", 0},
      {"4294967295", 4294967295u},            {"4294967296", 0}, {"iOS .5", 0},        {"++3", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(pages_start::ios_major(text), want) << text;
}

// Switch is offered for every pair. Klonen needs two Android phones or two iPhones, not two
// folders. Lite needs both devices chosen, at least one iPhone, and version 15 or later on each
// iPhone: 16 with 15.0.1 has it, 16 with 14.2 does not. An iPhone without a system text counts as
// too old.
TEST_F(Methods, offered_methods_follow_the_device_pair) {
  struct Case {
    const char* what;
    std::optional<DeviceInfo> source, target;
    std::vector<std::string> cards;
  } cases[] = {
      {"iPhone 15.0 to Android", device("i", DeviceKind::Ios, "iOS 15.0"), device("a", DeviceKind::Adb),
       {"Switch *", "Lite switch"}},
      {"iPhone 14.8 to Android", device("i", DeviceKind::Ios, "iOS 14.8"), device("a", DeviceKind::Adb),
       {"Switch *"}},
      {"two Android phones", device("a", DeviceKind::Adb), device("b", DeviceKind::Adb), {"Switch *", "Klonen"}},
      {"two iPhones 16 and 14", device("i", DeviceKind::Ios, "iOS 16"), device("j", DeviceKind::Ios, "iOS 14.2"),
       {"Switch *", "Klonen"}},
      {"two iPhones 16 and 15", device("i", DeviceKind::Ios, "iOS 16"), device("j", DeviceKind::Ios, "iOS 15.0.1"),
       {"Switch *", "Klonen", "Lite switch"}},
      {"two folders", device("f", DeviceKind::Folder), device("g", DeviceKind::Folder), {"Switch *"}},
      {"iPhone 17 and a folder", device("f", DeviceKind::Folder), device("i", DeviceKind::Ios, "iOS 17.4.1"),
       {"Switch *", "Lite switch"}},
      {"iPhone without a system text", device("i", DeviceKind::Ios), device("a", DeviceKind::Adb), {"Switch *"}},
      {"Android and a phone in file mode", device("a", DeviceKind::Adb), device("w", DeviceKind::Wpd), {"Switch *"}},
      {"no target", device("i", DeviceKind::Ios, "iOS 17"), std::nullopt, {"Switch *"}},
  };
  for (const Case& c : cases) {
    app.source_info = c.source;
    app.target_info = c.target;
    // The App is shared by the cases, so the choice is put back to the one the expected star
    // stands for.
    app.method = Method::Switch;
    draw_page();
    EXPECT_EQ(cards(), c.cards) << c.what;
  }
  // The texts of each card, Android's clone text for two Android phones.
  app.source_info = device("a", DeviceKind::Adb);
  app.target_info = device("b", DeviceKind::Adb);
  draw_page();
  EXPECT_TRUE(ui.shows("Mit Auswahl der zu übertragenden Inhalte"));
  EXPECT_TRUE(ui.shows("Alle verfügbaren Inhalte werden gleichzeitig übertragen, auch die Apps. App-Daten und "
                       "Einstellungen gibt Android nicht heraus."));
  EXPECT_TRUE(ui.shows("Von Handy a auf Handy b"));
  app.source_info = device("i", DeviceKind::Ios, "iOS 16");
  app.target_info = device("j", DeviceKind::Ios, "iOS 16");
  // The same method carries another text for two iPhones than for two Android phones, hence the
  // second drawing with a new pair.
  draw_page();
  EXPECT_TRUE(ui.shows("Erstellt eine identische Kopie der Inhalte und Einstellungen einschließlich der Informationen "
                       "zum Nutzerkonto"));
  EXPECT_TRUE(ui.shows("Übertragung der Kontakte, Fotos und Videos. Belegt weniger Ressourcen. Bei Apple-Geräten ist "
                       "eine Netzwerkverbindung erforderlich."));
}

TEST_F(Methods, a_click_on_a_card_chooses_and_a_method_no_longer_offered_falls_back) {
  app.source_info = device("i", DeviceKind::Ios, "iOS 17");
  app.target_info = device("a", DeviceKind::Adb);
  draw_page();
  ui.click("Lite switch");
  draw_page();
  EXPECT_EQ(app.method, Method::Lite);
  // The click changed the method in the last frame; this one shows the star on the new card.
  draw_page();
  EXPECT_EQ(cards(), (std::vector<std::string>{"Switch", "Lite switch *"}));

  // The devices changed: an iPhone on iOS 14 offers no Lite any more.
  app.source_info->system = "iOS 14.1";
  // Drawing is what corrects the choice: no click is needed, and the same frame already shows
  // Switch as chosen.
  draw_page();
  EXPECT_EQ(app.method, Method::Switch);
  EXPECT_EQ(cards(), (std::vector<std::string>{"Switch *"}));
}

TEST_F(Methods, weiter_scans_for_the_method_or_prepares_the_iphone_clone) {
  struct Case {
    const char* what;
    DeviceKind kind;
    Method method;
    Page to;
  } cases[] = {
      {"Switch", DeviceKind::Adb, Method::Switch, Page::Content},
      {"Android clone", DeviceKind::Adb, Method::Clone, Page::Content},
      {"Lite", DeviceKind::Ios, Method::Lite, Page::Content},
      {"iPhone clone", DeviceKind::Ios, Method::Clone, Page::ClonePrepare},
  };
  for (const Case& c : cases) {
    App a(watch::Shared(false, services(installs)), std::nullopt);
    std::vector<std::function<void()>> threads;
    // This App is not the fixture's, so it needs its own queue; work put there runs only when the
    // test calls it.
    a.services.spawn = [&](std::function<void()> work) { threads.push_back(std::move(work)); };
    std::vector<std::string> asked;
    // Notes serial, domain and key of each question and answers with the text "false", which must
    // arrive in find_my as the value false.
    a.services.lockdown_value = [&](const std::string& udid, std::optional<std::string_view> domain,
                                    std::string_view key) -> std::optional<std::string> {
      asked.push_back(udid + " " + std::string(domain.value_or("")) + " " + std::string(key));
      return "false";
    };
    a.source_info = device("s", c.kind, "iOS 17");
    a.target_info = device("t", c.kind, "iOS 17");
    a.method = c.method;
    a.page = Page::Method;
    // Set beforehand to show that entering the clone preparation takes an earlier consent back.
    a.clone_confirmed = true;
    test::Headless h;
    // The click is queued before the page is first drawn and taken by that one frame.
    h.click("Weiter");
    h.page([&] { pages_start::method(a); });
    EXPECT_EQ(a.page, c.to) << c.what;
    ASSERT_EQ(threads.size(), 1u) << c.what;  // the scan, or the Find My lookup
    if (c.to == Page::ClonePrepare) {
      // Runs the lookup by hand. It must ask about the target, "udid-t", since that is the device
      // to be overwritten.
      threads[0]();
      EXPECT_FALSE(a.clone_confirmed);
      EXPECT_EQ(asked, std::vector<std::string>{"udid-t com.apple.fmip IsAssociated"});
      EXPECT_EQ(a.find_my.get(), false);
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
  // Back from the method page keeps the check results.
  app.checks.set(CheckList{});
  ui.click("Zurück");
  draw_page();
  EXPECT_EQ(app.page, Page::Setup);
  EXPECT_NE(app.checks.get(), std::nullopt);
}

// The clone preparation of two iPhones; the data folder's volume has `available` bytes free.
class Clone : public Methods {
 protected:
  Clone() {
    app.page = Page::ClonePrepare;
    app.source_info = device("s", DeviceKind::Ios, "iOS 17");
    app.target_info = device("t", DeviceKind::Ios, "iOS 17");
    app.services.data_dir = [] { return fs::path("/daten"); };
    // Also checks that the space is asked for at the data folder and nowhere else. It reads the
    // member at each call, so a test may change the value between two frames.
    app.services.free_space = [this](const fs::path& p) {
      EXPECT_EQ(p, fs::path("/daten"));
      return available;
    };
  }
  // 0 stands for no answer and does not block the clone; see the cases below.
  std::uint64_t available = 0;
};

// The need is the source's used bytes, 64 - 24 = 40 GiB, or 2 GiB when the sizes give none, as
// with 1 GiB in total and 3 GiB free. The computer must have more than the need, so exactly 40 GiB
// is too little. The target is measured by its whole capacity and may equal the need: 40 GiB is
// enough, one byte less is not. An unknown size, 0, blocks neither.
TEST_F(Clone, space_needed_and_available_decide_the_blocking_rows) {
  const std::string computer =
      "Nicht genügend Speicherplatz auf Ihrem Computer. Machen Sie Speicherplatz auf dem Computer frei und versuchen "
      "Sie es erneut.";
  const std::string target = "Nicht genügend Speicher im Zielgerät.";
  struct Case {
    const char* what;
    std::uint64_t total, free, target_total, available;
    const char* needed;
    bool computer_short, target_short;
  } cases[] = {
      {"used bytes against more free", 64 * GIB, 24 * GIB, 128 * GIB, 50 * GIB, "40,00 GB", false, false},
      {"free exactly the need is too little", 64 * GIB, 24 * GIB, 0, 40 * GIB, "40,00 GB", true, false},
      {"no answer from the computer", 64 * GIB, 24 * GIB, 0, 0, "40,00 GB", false, false},
      {"free above total: 2 GiB", 1 * GIB, 3 * GIB, 2 * GIB, 3 * GIB, "2,00 GB", false, false},
      {"no sizes: 2 GiB", 0, 0, 0, 0, "2,00 GB", false, false},
      {"target capacity below the need", 64 * GIB, 24 * GIB, 40 * GIB - 1, 100 * GIB, "40,00 GB", false, true},
      {"target capacity equal to the need", 64 * GIB, 24 * GIB, 40 * GIB, 100 * GIB, "40,00 GB", false, false},
  };
  for (const Case& c : cases) {
    app.source_info->total_bytes = c.total;
    app.source_info->free_bytes = c.free;
    app.target_info->total_bytes = c.target_total;
    available = c.available;
    draw_page();
    EXPECT_TRUE(ui.shows(fmt::format("Benötigter freier Speicherplatz: {}", c.needed))) << c.what;
    EXPECT_TRUE(ui.shows(fmt::format("Verfügbarer freier Speicherplatz: {}", model::fmt_size(c.available))))
        << c.what;
    EXPECT_EQ(ui.shows(computer), c.computer_short) << c.what;
    EXPECT_EQ(ui.shows(target), c.target_short) << c.what;
  }
}

// The button needs Find My known to be off, the box ticked and enough room. An unanswered lookup
// blocks just as a positive one does. No device sizes are set here, so the need is the fallback of
// 2 GiB.
TEST_F(Clone, start_needs_consent_room_and_find_my_known_to_be_off) {
  const std::string running = "Voraussetzungen für das Klonen werden überprüft...";
  const std::string off = "„Mein iPhone suchen“ ist auf dem Zielgerät aus.";
  const std::string on =
      "„Mein iPhone suchen“ ist auf dem Zielgerät aktiviert. Deaktivieren Sie die Funktion und versuchen Sie es "
      "erneut.";
  struct Case {
    std::optional<bool> find_my;
    bool confirmed;
    std::uint64_t available;
    std::pair<std::string, int> notice;
    bool enabled;
  } cases[] = {
      {std::nullopt, true, 0, {running, 0}, false},
      {true, true, 0, {on, 2}, false},
      {false, false, 0, {off, 0}, false},
      {false, true, 0, {off, 0}, true},
      {false, true, 1, {off, 0}, false},  // 1 byte free on the computer, 2 GiB needed
  };
  for (const Case& c : cases) {
    app.find_my.set(c.find_my);
    app.clone_confirmed = c.confirmed;
    available = c.available;
    draw_page();
    auto shown = notices();
    // Only the last notice is compared, as the one about Find My comes after those about space;
    // with 1 byte free there is one of those too.
    EXPECT_EQ(shown.back(), c.notice);
    EXPECT_EQ(ui.find("Mir ist klar, dass beim Klonen alle Daten auf dem Zielgerät überschrieben werden",
                      Kind::Checkbox)
                  ->on,
              c.confirmed);
    EXPECT_EQ(button("Klonen starten"), c.enabled) << c.notice.first;
  }

  // The last case left 1 byte free, which keeps the button disabled. Its consent and its answer
  // from Find My stay in place and are needed for the start.
  available = 0;
  ui.click("Klonen starten");
  draw_page();
  EXPECT_EQ(app.page, Page::Transfer);
  EXPECT_EQ(queued.size(), 1u);  // the clone thread
  // The clone thread waits in the queue and has done nothing yet, so the transfer page must find a
  // run that is not finished.
  EXPECT_FALSE(app.live.copy().finished);
}

// The box toggles the consent itself; no start is involved, and going back returns to the choice
// of method rather than to the home page.
TEST_F(Clone, consent_box_ticks_and_back_leads_to_the_methods) {
  app.find_my.set(false);
  ui.click("Mir ist klar, dass beim Klonen alle Daten auf dem Zielgerät überschrieben werden");
  draw_page();
  EXPECT_TRUE(app.clone_confirmed);
  ui.click("Zurück");
  draw_page();
  EXPECT_EQ(app.page, Page::Method);
}

TEST_F(Clone, without_both_devices_the_page_goes_home) {
  app.target_info.reset();
  // One frame both changes the page and still draws the heading, but no start button. The nullopt
  // below means that the button is absent, not merely disabled.
  draw_page();
  EXPECT_EQ(app.page, Page::Home);
  EXPECT_TRUE(ui.find("Bereit für das Klonen", Kind::Heading));
  EXPECT_EQ(button("Klonen starten"), std::nullopt);
}

}  // namespace
}  // namespace velunor::ui
