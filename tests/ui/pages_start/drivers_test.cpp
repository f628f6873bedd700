/*
 * Draws the driver page without a window and checks what it shows for a component's state and what
 * a click sets off. A test puts states into the watcher, queues clicks, draws a frame that takes
 * them, and then reads the drawn items or the App's fields. Installations run at once through the
 * fixture's services but only note the component, so it stays Working until the test sets
 * something else. The later tests tick and untick the sample devices, whose folders lie in the
 * test's own scratch folder, and follow the chosen source and target while the device list
 * changes.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/files.hpp"

namespace velunor::ui {
namespace {

using deps::CompId;
using deps::CompState;

class Drivers : public Window {
 protected:
  Drivers() { app.page = Page::Drivers; }
};

// Puts each state on the iPhone tools, the second card, while the other three stay ready. What
// differs between the cases therefore sits at index 1 of the tags and at second place among the
// buttons.
TEST_F(Drivers, every_state_has_its_tag_button_and_row) {
  struct Case {
    CompState state;
    std::string pill;
    ImU32 colour;
    // Absent while the component is Working: no second installation can be started from the card
    // then.
    std::optional<std::string> button;
    std::optional<std::string> bar;      // the bar's fraction; "" for a moving one; none: no bar
    std::optional<std::string> percent;  // the text beside the bar
    bool notice;
  } cases[] = {
      {CompState::unknown(), "wird geprüft", parts::GREY_TEXT, "Jetzt installieren", {}, {}, false},
      {CompState::missing(), "fehlt", parts::RED, "Jetzt installieren", {}, {}, false},
      {CompState::standby(), "wird geholt, sobald ein Gerät es braucht", parts::GREY_TEXT, "Jetzt installieren", {},
       {}, false},
      {CompState::working("Wird geladen", 40), "Wird geladen", parts::BLUE, {}, "0.40", "40%", false},
      {CompState::working("Wird entpackt"), "Wird entpackt", parts::BLUE, {}, "", {}, false},
      {CompState::ready("Version 35.0.1"), "Version 35.0.1", parts::GREEN, "Neu installieren", {}, {}, false},
      {CompState::failed("Prüfsumme falsch"), "fehlgeschlagen", parts::RED, "Erneut versuchen", {}, {}, true},
  };
  for (const Case& c : cases) {
    // A new pass and a new App per case, so neither items nor states carry over; the fixture's own
    // ui and app stay unused here.
    test::Headless h;
    App a(watch::Shared(false, services(installs)), std::nullopt);
    a.page = Page::Drivers;
    // The state on the iPhone tools, the others in a state without a row of their own.
    for (CompId id : deps::ALL_COMPONENTS) a.watch.deps().set(id, CompState::ready("installiert"));
    // Has to follow the loop above, which also sets the iPhone tools to ready and would overwrite
    // the case's state.
    a.watch.deps().set(CompId::IosTools, c.state);
    h.frame([&] { a.draw(); });
    SCOPED_TRACE(c.pill);

    // The cards in order: labels, then the second card's tag and button.
    std::vector<std::string> labels;
    for (const char* l : {"Android-Werkzeuge", "iPhone-Werkzeuge", "Apple-Gerätetreiber", "Android-USB-Treiber"})
      if (h.shows(l)) labels.push_back(l);
    EXPECT_EQ(labels.size(), 4u);
    EXPECT_TRUE(h.shows("Liest und sichert iPhones und iPads"));
    const auto pills = h.texts(Kind::Pill);
    // ASSERT, because index 1 is read next and a shorter list would be read past its end.
    ASSERT_EQ(pills.size(), 4u);
    EXPECT_EQ(pills[1], c.pill);
    std::vector<ImU32> colours;
    for (const auto& i : h.items())
      if (i.kind == Kind::Pill) colours.push_back(i.colour);
    EXPECT_EQ(colours[1], c.colour);
    std::vector<std::string> buttons;
    // Leaves out the header's buttons and the back button, so that only the cards' own remain.
    for (const auto& b : h.texts(Kind::Button))
      if (b != "Geräte aktualisieren (F5)" && b != "Treiber verwalten" && b != "Zurück") buttons.push_back(b);
    // The first entry is the Android tools' button, the last two belong to the Apple and USB
    // drivers. A missing component gives four entries with "Jetzt installieren" second; a Working
    // one gives three.
    std::vector<std::string> want = {"Neu installieren"};
    if (c.button) want.push_back(*c.button);
    want.insert(want.end(), {"Neu installieren", "Neu installieren"});
    EXPECT_EQ(buttons, want);

    std::vector<std::string> bars;
    for (const auto& i : h.items())
      if (i.kind == Kind::Progress) bars.push_back(i.value);
    EXPECT_EQ(bars, c.bar ? std::vector<std::string>{*c.bar} : std::vector<std::string>{});
    if (c.percent) EXPECT_TRUE(h.shows(*c.percent));
    using Notes = std::vector<std::pair<std::string, int>>;
    Notes notes;
    for (const auto& i : h.items())
      if (i.kind == Kind::Notice) notes.emplace_back(i.text, i.level);
    // A failure splits its texts: the tag says "fehlgeschlagen", the reason "Prüfsumme falsch"
    // goes into a notice of level 2. The parentheses keep the comma inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(notes, (c.notice ? Notes{{c.state.text, 2}} : Notes{}));
  }
}

TEST_F(Drivers, button_starts_the_installation_and_hides_while_it_runs) {
  set_state(CompId::AndroidTools, CompState::missing());
  set_state(CompId::IosTools, CompState::ready("installiert"));
  set_state(CompId::AppleDriver, CompState::failed("Kein Zugriff"));
  set_state(CompId::AndroidUsbDriver, CompState::ready("kein Treiberproblem"));
  draw();
  ui.click("Jetzt installieren");
  // Index 1, because the iPhone tools' button is number 0 and the failed Apple driver in between
  // reads "Erneut versuchen".
  ui.click("Neu installieren", 1);  // the USB driver's
  draw();
  EXPECT_EQ(*installs, (std::vector<CompId>{CompId::AndroidTools, CompId::AndroidUsbDriver}));
  // The clicks changed the states during the last frame; this one is drawn wholly from the new
  // states.
  draw();
  EXPECT_FALSE(ui.shows("Jetzt installieren"));
  EXPECT_EQ(ui.texts(Kind::Button),
            (std::vector<std::string>{"Geräte aktualisieren (F5)", "Treiber verwalten", "Neu installieren",
                                      "Erneut versuchen", "Zurück"}));
  // A second start of a Working component is ignored.
  app.watch.start_install(CompId::AndroidTools);
  // The noted installation never reports an end, so the component is still Working and the count
  // stays at 2.
  EXPECT_EQ(installs->size(), 2u);
  ui.click("Erneut versuchen");
  draw();
  EXPECT_EQ(installs->back(), CompId::AppleDriver);
}

TEST_F(Drivers, ticking_makes_the_sample_folders_anew_and_clearing_forgets_the_choice) {
  app.watch.set_devices({phone("a"), phone("b")});
  app.source_id = "a";
  app.target_id = "b";
  draw();
  const parts::Item* box = ui.find("Testgeräte anzeigen", Kind::Checkbox);
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->on);
  EXPECT_TRUE(ui.shows("Zwei Beispielordner, die sich wie Handys verhalten. So lässt sich alles gefahrlos ausprobieren."));

  ui.click("Testgeräte anzeigen");
  draw();
  ASSERT_EQ(app.test_devices.size(), 2u);
  EXPECT_TRUE(app.show_test_devices);
  // The two phones set above plus the two sample folders.
  EXPECT_EQ(app.devices().size(), 4u);
  // A sample device's id is the path of its folder. The file planted there later tells whether the
  // folder was kept or made anew.
  const fs::path planted = fs::path(app.test_devices[0].id) / "bilder" / "uebertragen.jpg";
  test::write_file(planted, "x");

  ui.click("Testgeräte anzeigen");
  draw();
  EXPECT_FALSE(app.show_test_devices);
  EXPECT_EQ(app.source_id, std::nullopt);  // real phones too
  EXPECT_EQ(app.target_id, std::nullopt);
  EXPECT_EQ(app.devices().size(), 2u);
  EXPECT_TRUE(fs::exists(planted));  // kept on disk while hidden

  // Ticking again makes them afresh, without what was put into them.
  ui.click("Testgeräte anzeigen");
  // The first frame takes the click, the second shows the box in its new state.
  draw(2);
  EXPECT_TRUE(ui.find("Testgeräte anzeigen", Kind::Checkbox)->on);
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_TRUE(fs::is_directory(app.test_devices[1].id));

  app.page = Page::Home;
  // The test sets no ids after the clearing; drawing the home page fills both roles again, with
  // the phones ahead of the samples.
  draw();
  EXPECT_EQ(app.source_id, "a");
  EXPECT_EQ(app.target_id, "b");
}

TEST_F(Drivers, sample_folders_that_cannot_be_made_show_why_and_stay_hidden) {
  // No private temporary folder can be made below a file.
  test::write_file(scratch_ / "datei", "");
  // A path below a regular file cannot become a folder, whatever rights the user running the test
  // has, so the failure is certain.
  env_.set("XDG_CACHE_HOME", (scratch_ / "datei" / "cache").string());
  ui.click("Testgeräte anzeigen");
  draw();
  // The text is dereferenced for the expected notice further down, so the test must stop here if
  // there is none.
  ASSERT_TRUE(app.test_error.has_value());
  EXPECT_FALSE(app.show_test_devices);
  EXPECT_TRUE(app.test_devices.empty());
  draw();
  EXPECT_FALSE(ui.find("Testgeräte anzeigen", Kind::Checkbox)->on);
  EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{*app.test_error, 2}}));

  // The next successful attempt clears it.
  env_.set("XDG_CACHE_HOME", (scratch_ / "cache").string());
  ui.click("Testgeräte anzeigen");
  draw(2);
  EXPECT_EQ(app.test_error, std::nullopt);
  EXPECT_TRUE(notices().empty());
}

TEST_F(Drivers, back_leads_home) {
  ui.click("Zurück");
  draw();
  EXPECT_EQ(app.page, Page::Home);
}

}  // namespace
}  // namespace velunor::ui
