/*
 * Checks the two halves of the headless driver: the list of widgets a frame leaves behind and the
 * input queued for frames to come. click(), type() and press() do nothing at once; a widget picks
 * up its click or text while it is being drawn. A click its widget cannot accept stays pending,
 * whereas a key press is gone after one frame.
 */
#include <gtest/gtest.h>

#include "support/headless.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::parts {
namespace {

TEST(Recorder, NotesWhatEachFrameDrewWithVisibleLabelsAndEnabledState) {
  test::Headless ui;
  bool ticked = true;
  std::string name = "Anna";
  const auto draw = [&] {
    ImGui::Begin("w");
    text("Geräte bereit");
    // ImGui uses the part from "##" on just for the widget's id, so the record has to hold
    // "Weiter" alone.
    button("Weiter##unten", false);
    link("Anleitung zeigen");
    checkbox("Ich bin sicher", ticked);
    radio("Neu", true);
    input("Name", name);
    record({Kind::Notice, "Akku schwach", true, false, 1, {}});
    ImGui::End();
  };
  ui.frame(draw);
  // Colour and rectangle are left out here although drawn items carry them, so comparing items has
  // to disregard both.
  const std::vector<Item> want = {
      {Kind::Text, "Geräte bereit", true, false, 0, {}}, {Kind::Button, "Weiter", false, false, 0, {}},
      {Kind::Link, "Anleitung zeigen", true, false, 0, {}}, {Kind::Checkbox, "Ich bin sicher", true, true, 0, {}},
      {Kind::Radio, "Neu", true, true, 0, {}},           {Kind::Input, "Name", true, false, 0, "Anna"},
      {Kind::Notice, "Akku schwach", true, false, 1, {}},
  };
  EXPECT_EQ(ui.items(), want);
  // The next frame starts a fresh record.
  ui.frame(draw);
  EXPECT_EQ(ui.items().size(), want.size());
}

TEST(Recorder, QueuedClickReachesTheNthWidgetOfItsLabelOnce) {
  test::Headless ui;
  std::vector<int> clicked;
  const auto draw = [&] {
    ImGui::Begin("w");
    for (int i = 0; i < 3; ++i) {
      // Three buttons share one label, and the pushed number keeps their ImGui ids apart.
      ImGui::PushID(i);
      text("Als Quelle");  // a label of the same text does not count
      if (small_button("Als Quelle")) clicked.push_back(i);
      ImGui::PopID();
    }
    ImGui::End();
  };
  // The index counts from 0 among clickable widgets of that label, so 1 means the second button.
  ui.click("Als Quelle", 1);
  ui.frame(draw);
  EXPECT_EQ(clicked, std::vector<int>{1});
  EXPECT_FALSE(ui.pending());
  ui.frame(draw);
  EXPECT_EQ(clicked, std::vector<int>{1});
}

TEST(Recorder, DisabledButtonNeverReportsAClickAndKeepsItQueued) {
  test::Headless ui;
  bool enabled = false;
  int clicks = 0;
  const auto draw = [&] {
    ImGui::Begin("w");
    if (button("Weiter", enabled)) ++clicks;
    ImGui::End();
  };
  ui.click("Weiter");
  ui.frame(draw);
  EXPECT_EQ(clicks, 0);
  // The click outlives the frame and lands once the button is enabled.
  EXPECT_TRUE(ui.pending());
  enabled = true;
  ui.frame(draw);
  EXPECT_EQ(clicks, 1);
}

TEST(Recorder, QueuedClickTicksACheckboxAndTypingFillsAField) {
  test::Headless ui;
  bool ticked = false;
  std::string password = "alt";
  bool changed = false;
  const auto draw = [&] {
    ImGui::Begin("w");
    checkbox("Ich bin sicher", ticked);
    changed = input("Passwort", password, true);
    ImGui::End();
  };
  ui.click("Ich bin sicher");
  ui.type("Passwort", "tannwald");
  ui.frame(draw);
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(changed);
  // Typed text replaces the old content "alt" and is not appended to it.
  EXPECT_EQ(password, "tannwald");
  EXPECT_EQ(ui.find("Passwort", Kind::Input)->value, "tannwald");
}

TEST(Recorder, KeyCountsAsPressedInTheNextFrameOnly) {
  test::Headless ui;
  std::vector<bool> seen;
  const auto draw = [&] { seen.push_back(pressed(Key::F5)); };
  ui.frame(draw);
  ui.press(Key::F5);
  ui.frames(2, draw);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST(Recorder, WidgetsOfAContextWithoutRecorderRecordNothing) {
  test::Headless recorded;
  ImGuiContext* plain = ImGui::CreateContext(&fonts::shared_atlas());
  ImGui::GetIO().DisplaySize = {200, 100};
  // Keeps ImGui from writing its layout file to disk.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::NewFrame();
  text("nur hier");
  EXPECT_EQ(recorder(), nullptr);
  ImGui::Render();
  ImGui::DestroyContext(plain);
  // An empty frame gives the first context a fresh record, in which "nur hier" would show up had
  // it strayed there.
  recorded.frame([] {});
  EXPECT_TRUE(recorded.items().empty());
}

}  // namespace
}  // namespace velunor::ui::parts
