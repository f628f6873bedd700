/*
 * Draws single widgets in a headless window and checks them in two ways: the recorded items tell
 * label, state, colour and rectangle, and the vertex colours of the draw data tell what was really
 * painted. draw_one() runs the frame and returns the size of the last item, and drew() then
 * searches that same frame. Tests that loop over cases make a new Headless for each, so no click
 * or colour carries over. The position checks build on a window at (0, 0), 500 wide with a padding
 * of 8, whose content runs from x = 8 to 492.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <imgui_internal.h>

#include "support/headless.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::parts {
namespace {

using devices::DeviceKind;
using devices::NoticeLevel;

// One frame of `draw` inside a plain window at (0, 0); `size` of the last item it drew.
template <class F>
ImVec2 draw_one(test::Headless& ui, F&& draw) {
  ImVec2 size;
  ui.frame([&] {
    // At the origin and without decoration, window and screen coordinates agree and no title bar
    // shifts the content, so tests can compare with plain numbers.
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({500, 500});
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    // Has to be read before End(), while the item is still the window's last one. If `draw` makes
    // several items, only the final one is measured.
    size = ImGui::GetItemRectSize();
    ImGui::End();
  });
  return size;
}

// How many vertices of the last frame carry each colour.
std::map<ImU32, int> vertex_colours(const test::Headless& ui) {
  std::map<ImU32, int> out;
  // The draw data belongs to the latest rendered frame, so this has to be called after draw_one()
  // and before another frame. Colours are compared as packed values including alpha: the
  // transparent outer vertices of smoothed edges count as a colour of their own, and the window's
  // background is in the map too.
  ImDrawData* data = ui.draw_data();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) ++out[v.col];
  return out;
}

// Asks for an exact match, so a faded colour has to be looked up with its faded alpha.
bool drew(const test::Headless& ui, ImU32 colour) { return vertex_colours(ui).contains(colour); }

TEST(Kit, primary_button_looks_and_acts_by_its_flag) {
  struct Case {
    bool enabled;
    ImU32 text, fill;
    int clicks;
  } cases[] = {
      {true, NAVY, ACCENT, 1},
      {false, GREY_TEXT, LINE, 0},  // grey text on a line-coloured fill, and no click
  };
  // Gathers the vertex count of the fill for both states, to compare the shapes after the loop.
  std::vector<int> fill_vertices;
  for (const Case& c : cases) {
    test::Headless ui;
    int clicks = 0;
    ui.click("Weiter");
    // The click queued above is delivered in this frame, and primary() returns whether it was
    // clicked, so the sum counts the clicks.
    const ImVec2 size = draw_one(ui, [&] { clicks += primary("Weiter", c.enabled); });
    EXPECT_EQ(clicks, c.clicks) << c.enabled;
    const Item* b = ui.find("Weiter", Kind::Button);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->enabled, c.enabled);
    EXPECT_EQ(b->colour, c.text);
    EXPECT_TRUE(drew(ui, c.fill)) << c.enabled;
    fill_vertices.push_back(vertex_colours(ui)[c.fill]);
    // The line colour is the disabled fill, so it can be ruled out only for the enabled button.
    if (c.enabled) EXPECT_FALSE(drew(ui, LINE));
    EXPECT_GE(size.x, 150);
    EXPECT_GE(size.y, 42);
  }
  // No border around the fill: nothing in line colour around the accent, and the disabled
  // button's line colour only its fill, as many vertices as the accent one.
  ASSERT_EQ(fill_vertices.size(), 2u);
  // A border in line colour would add its vertices to the disabled count and make the two differ.
  EXPECT_EQ(fill_vertices[1], fill_vertices[0]);
}

TEST(Kit, secondary_button_is_navy_on_white_with_a_slate_border_and_at_least_110_by_34) {
  test::Headless ui;
  int clicks = 0;
  ui.click("Zurück");
  const ImVec2 size = draw_one(ui, [&] { clicks += secondary("Zurück"); });
  EXPECT_EQ(clicks, 1);
  // The label is short, so both minimums apply exactly. The long label below has to exceed the
  // width.
  EXPECT_EQ(size.x, 110);
  EXPECT_EQ(size.y, 34);
  EXPECT_EQ(ui.find("Zurück", Kind::Button)->colour, NAVY);
  EXPECT_TRUE(drew(ui, WHITE));
  EXPECT_TRUE(drew(ui, SLATE));
  // A long label widens it.
  EXPECT_GT(draw_one(ui, [] { secondary("Quelle und Ziel noch einmal prüfen lassen"); }).x, 110);
}

TEST(Kit, outlined_button_keeps_its_colours_when_disabled_in_the_toolkits_disabled_look) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    test::Headless ui;
    int clicks = 0;
    ui.click("Sichern");
    const ImVec2 size = draw_one(ui, [&] { clicks += outlined("Sichern", enabled, {120, 34}); });
    EXPECT_EQ(clicks, enabled ? 1 : 0);
    const Item* b = ui.find("Sichern", Kind::Button);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->enabled, enabled);
    EXPECT_EQ(b->colour, NAVY);
    EXPECT_EQ(size.x, 120);
    EXPECT_EQ(size.y, 34);
    // Navy text, white fill and slate border either way; disabled, all three faded alike.
    const int alpha = enabled ? 255 : static_cast<int>(std::lround(255 * ui.context()->Style.DisabledAlpha));
    // Without real fading the two states would have the same colours and the checks below could
    // not tell them apart. A DisabledAlpha of 0.6, for example, gives lround(255 * 0.6) = 153.
    if (!enabled) ASSERT_LT(alpha, 255);
    for (ImU32 colour : {NAVY, WHITE, SLATE}) EXPECT_TRUE(drew(ui, with_alpha(colour, alpha))) << std::hex << colour;
    // These are the colours of a disabled primary button. They are ruled out at full and at faded
    // alpha, so the button cannot borrow that look.
    for (ImU32 colour : {GREY_TEXT, LINE}) {
      EXPECT_FALSE(drew(ui, colour)) << std::hex << colour;
      EXPECT_FALSE(drew(ui, with_alpha(colour, alpha))) << std::hex << colour;
    }
  }
}

TEST(Kit, pill_reserves_its_text_plus_16_by_6_on_a_tint_of_its_colour) {
  test::Headless ui;
  ImVec2 text;
  const ImVec2 size = draw_one(ui, [&] {
    // Measured inside the frame and with the pill's own face and size, so that the difference is
    // purely the margin: 16 in width and 6 in height, both sides together.
    text = measure("wird geprüft", {fonts::Family::Medium, 12});
    pill("wird geprüft", GREY_TEXT);
  });
  EXPECT_EQ(size.x, text.x + 16);
  EXPECT_EQ(size.y, text.y + 6);
  const Item* p = ui.find("wird geprüft", Kind::Pill);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->colour, GREY_TEXT);

  // Every channel is multiplied by 36/255 and rounded to the nearest number. White gives 255 * 36
  // / 255 = 36, and the 2.52 of red's last channel becomes 3, where cutting off would give 2.
  EXPECT_EQ(pill_tint(GREY_TEXT), (Premultiplied{14, 15, 18, 36}));
  EXPECT_EQ(pill_tint(RED), (Premultiplied{31, 8, 3, 36}));  // 30.8, 7.98, 2.52
  EXPECT_EQ(pill_tint(WHITE), (Premultiplied{36, 36, 36, 36}));
  // The straight colour drawn blends like the premultiplied tint.
  const ImU32 fill = premultiplied(14, 15, 18, 36);
  ASSERT_TRUE(drew(ui, fill));
  // Takes one channel out of the packed colour and multiplies it by the alpha, as blending does. A
  // premultiplied 14 is stored as about 99, and 99 * 36 / 255 = 13.98. One step of the stored
  // value is worth about 0.14, so a tolerance of 0.5 leaves room for rounding.
  const auto channel = [&](int shift) { return ((fill >> shift) & 0xFF) * 36 / 255.0; };
  EXPECT_NEAR(channel(IM_COL32_R_SHIFT), 14, 0.5);
  EXPECT_NEAR(channel(IM_COL32_G_SHIFT), 15, 0.5);
  EXPECT_NEAR(channel(IM_COL32_B_SHIFT), 18, 0.5);
}

TEST(Kit, notice_row_shows_a_dot_of_its_levels_colour) {
  struct Case {
    NoticeLevel level;
    ImU32 dot;
  } cases[] = {{NoticeLevel::Info, BLUE}, {NoticeLevel::Warning, AMBER}, {NoticeLevel::Blocking, RED}};
  for (const Case& c : cases) {
    test::Headless ui;
    draw_one(ui, [&] { notice_row(c.level, "Akku schwach"); });
    const Item* n = ui.find("Akku schwach", Kind::Notice);
    ASSERT_NE(n, nullptr);
    // The record keeps the level as a plain number, and its colour is the dot's. The text colour
    // is checked through the vertices instead.
    EXPECT_EQ(n->level, static_cast<int>(c.level));
    EXPECT_EQ(n->colour, c.dot);
    EXPECT_TRUE(drew(ui, c.dot));
    EXPECT_TRUE(drew(ui, INK));  // the text
    EXPECT_GE(n->rect.height(), 16);
  }
}

TEST(Kit, heading_and_muted_text_have_their_faces_and_colours) {
  test::Headless ui;
  draw_one(ui, [] {
    heading("Treiber verwalten");
    muted("Fehlendes wird automatisch geholt.");
  });
  const Item* h = ui.find("Treiber verwalten", Kind::Heading);
  const Item* m = ui.find("Fehlendes wird automatisch geholt.", Kind::Text);
  ASSERT_TRUE(h && m);
  EXPECT_EQ(h->colour, NAVY);
  // One line of the heading's face is 20 high, one line of muted text 13. The wrapping test below
  // relies on the 13.
  EXPECT_EQ(h->rect.height(), 20);
  EXPECT_EQ(m->colour, GREY_TEXT);
  EXPECT_EQ(m->rect.height(), 13);
}

TEST(Kit, cards_frame_their_content_within_their_margins) {
  struct Case {
    bool compact;
    float left, top, bottom;
    float rounding;
  } cases[] = {{false, 16, 16, 16, 10}, {true, 14, 7, 7, 8}};
  for (const Case& c : cases) {
    test::Headless ui;
    Rect inner;
    const ImVec2 size = draw_one(ui, [&] {
      const auto content = [&] {
        // A block of known size stands for the content. Its rectangle is taken inside the card,
        // because afterwards the last item is the card itself.
        ImGui::Dummy({40, 20});
        inner = last_rect();
      };
      if (c.compact) card_compact(content);
      else card(content);
    });
    // The window's own padding is 8; the card takes the whole width inside it.
    EXPECT_EQ(inner.x0 - 8, c.left);
    EXPECT_EQ(inner.y0 - 8, c.top);
    EXPECT_EQ(size.x, 500 - 16);
    // The height is the content plus both margins: 16 + 20 + 16 = 52 for the plain card and 7 + 20
    // + 7 = 34 for the compact one.
    EXPECT_EQ(size.y, c.top + 20 + c.bottom);
    EXPECT_TRUE(drew(ui, WHITE));
    EXPECT_TRUE(drew(ui, LINE));
  }
}

TEST(Kit, card_content_wraps_at_the_inner_margin) {
  test::Headless ui;
  Rect text;
  draw_one(ui, [&] {
    card([&] {
      muted("Zwei Beispielordner, die sich wie Handys verhalten. So lässt sich alles gefahrlos ausprobieren, "
            "auch mehrmals hintereinander.");
      text = last_rect();
    });
  });
  // The card begins at 8 and is 484 wide, so with its margin of 16 the text may reach x = 476 at
  // most.
  EXPECT_LE(text.x1, 8 + 484 - 16);
  EXPECT_GT(text.height(), 13);  // more than one line
}

TEST(Kit, cards_nest_and_frames_take_a_given_width) {
  test::Headless ui;
  Rect inner, outer;
  draw_one(ui, [&] {
    card([&] {
      framed({WHITE, RED, 2, 8, 10, 10, 10, 10}, 200, [&] {
        ImGui::Dummy({20, 20});
        inner = last_rect();
      });
      // After framed() returns, the whole frame is the last item, as with a plain widget. That is
      // what lets cards contain one another.
      outer = last_rect();
    });
  });
  // The offsets add up: window padding 8, card margin 16 and frame margin 10 put the content at
  // 34.
  EXPECT_EQ(inner.x0, 8 + 16 + 10);
  EXPECT_EQ(inner.y0, 8 + 16 + 10);
  EXPECT_EQ(outer.width(), 200);
  // Margins and content alone make the height: 10 + 20 + 10.
  EXPECT_EQ(outer.height(), 40);
  EXPECT_TRUE(drew(ui, RED));
  EXPECT_TRUE(drew(ui, LINE));
}

TEST(Kit, item_at_right_ends_at_the_content_edge_also_inside_a_card) {
  test::Headless ui;
  draw_one(ui, [] {
    label_line("oben");
    // at_right() sets the start of the next item, so it needs that item's width beforehand. The
    // text is measured in the default face for label_line() to end exactly at the edge.
    at_right(measure("rechts", {}).x);
    label_line("rechts");
    card([] {
      label_line("links");
      at_right(measure("innen", {}).x);
      label_line("innen");
    });
  });
  // The window has no padding of its own beyond the toolkit's: 500 wide, 8 on each side.
  EXPECT_NEAR(ui.find("rechts")->rect.x1, 492, 1);
  // The card spans the window's content; its own margin is 16.
  EXPECT_NEAR(ui.find("innen")->rect.x1, 492 - 16, 1);
  // The right-hand item continues the line of the one before it instead of opening a new one.
  EXPECT_NEAR(ui.find("innen")->rect.y0, ui.find("links")->rect.y0, 0.5f);
}

TEST(Kit, row_centres_its_items_and_the_next_line_follows_its_height) {
  test::Headless ui;
  float top = 0, spacing = 0;
  draw_one(ui, [&] {
    // Taken before the row moves the cursor, as the reference for the checks after the frame.
    top = ImGui::GetCursorScreenPos().y;
    spacing = ImGui::GetStyle().ItemSpacing.y;
    {
      Row row(40);
      // The row is told the height of the coming item so that it can centre it: 20 in a row of 40
      // starts 10 below the top.
      row.next(20);
      ImGui::Dummy({20, 20});
      row.next(measure("Mitte", {}).y);
      label_line("Mitte");
      // Needs the width as well, because the item has to end at the content's right edge.
      row.right(measure("Ende", {}).x, measure("Ende", {}).y);
      label_line("Ende");
    }
    label_line("darunter");
  });
  const Rect mid = ui.find("Mitte")->rect, end = ui.find("Ende")->rect;
  EXPECT_NEAR(mid.centre().y, top + 20, 1);
  EXPECT_NEAR(end.centre().y, top + 20, 1);
  EXPECT_NEAR(end.x1, 492, 1);
  // Below the row by the toolkit's item spacing, not pushed down by the centred items.
  EXPECT_NEAR(ui.find("darunter")->rect.y0, top + 40 + spacing, 0.5f);
}

TEST(Kit, device_icon_reserves_its_size_and_colours_by_kind) {
  struct Case {
    std::optional<DeviceKind> kind;
    ImU32 body;
    // Without a value the case makes no statement about a screen colour.
    std::optional<ImU32> screen;
  } cases[] = {
      {DeviceKind::Ios, INK, premultiplied(216, 162, 0, 217)},
      {DeviceKind::Adb, NAVY, premultiplied(216, 162, 0, 217)},
      {DeviceKind::Wpd, NAVY, premultiplied(25, 110, 154, 191)},
      {DeviceKind::Folder, ACCENT, std::nullopt},
      {std::nullopt, LINE, std::nullopt},  // an outline with a question mark
  };
  for (const Case& c : cases) {
    test::Headless ui;
    const ImVec2 size = draw_one(ui, [&] { device_icon(c.kind, 54); });
    // For a height of 54 this is 30.24 + 8 = 38.24, which a float cannot hold exactly, hence the
    // tolerant comparison.
    EXPECT_FLOAT_EQ(size.x, 0.56f * 54 + 8);
    EXPECT_EQ(size.y, 54);
    EXPECT_TRUE(drew(ui, c.body));
    if (c.screen) EXPECT_TRUE(drew(ui, *c.screen));
  }
}

TEST(Kit, phone_picture_is_half_as_wide_as_high_and_outlined_without_a_kind) {
  constexpr ImU32 IPHONE = rgb(58, 58, 60), ANDROID = rgb(45, 75, 135), HOME = rgb(106, 106, 110),
                  CONTROL = rgb(90, 120, 184);
  struct Case {
    std::optional<DeviceKind> kind;
    // The absent colours matter as much as the present ones: they show that an iPhone has no
    // Android parts and that the outline has no body at all.
    std::vector<ImU32> present, absent;
  } cases[] = {
      {DeviceKind::Ios, {IPHONE, HOME, rgb(14, 14, 16), rgb(42, 42, 42), rgb(54, 54, 54)}, {ANDROID, CONTROL}},
      {DeviceKind::Adb, {ANDROID, CONTROL}, {IPHONE, HOME}},
      {DeviceKind::Wpd, {ANDROID, CONTROL}, {IPHONE}},
      {DeviceKind::Folder, {ACCENT}, {IPHONE, ANDROID}},
      {std::nullopt, {LINE}, {IPHONE, ANDROID, rgb(14, 14, 16), ACCENT}},
  };
  for (const Case& c : cases) {
    test::Headless ui;
    const ImVec2 size = draw_one(ui, [&] { phone_picture(c.kind, 220); });
    EXPECT_EQ(size.x, 110);
    EXPECT_EQ(size.y, 220);
    for (ImU32 colour : c.present) EXPECT_TRUE(drew(ui, colour)) << std::hex << colour;
    for (ImU32 colour : c.absent) EXPECT_FALSE(drew(ui, colour)) << std::hex << colour;
  }
  // Halves round away from zero.
  EXPECT_EQ(phone_picture_width(101), 51);
  // The width is half the height: 101 / 2 = 50.5 becomes 51 above, while 96 divides evenly.
  EXPECT_EQ(phone_picture_width(96), 48);
}

TEST(Kit, small_phone_picture_has_square_corners) {
  // W = 9: 0.11 W is below 1, so body and bezel are plain rectangles of four corners.
  for (auto [height, square] : {std::pair{18.0f, true}, std::pair{96.0f, false}}) {
    test::Headless ui;
    draw_one(ui, [&] { phone_picture(DeviceKind::Adb, height); });
    const auto colours = vertex_colours(ui);
    // ImGui draws a plain rectangle with four vertices and needs more for rounded corners. At a
    // height of 96, W is 48 and 0.11 W is 5.28, so the corners are round. at() throws if the
    // colour is missing, which fails the test too.
    EXPECT_EQ(colours.at(rgb(14, 14, 16)) == 4, square) << height;
  }
}

TEST(Kit, progress_bar_records_its_fraction) {
  test::Headless ui;
  draw_one(ui, [] {
    progress_bar(0.4f, 8, BLUE, 4);
    // A bar without a fraction still counts as a progress item, but its value is recorded as
    // empty. A known fraction is written with two decimals.
    progress_bar(std::nullopt, 8, BLUE, 4);
  });
  const auto bars = ui.texts(Kind::Progress);
  ASSERT_EQ(bars.size(), 2u);
  std::vector<std::string> values;
  for (const Item& i : ui.items())
    if (i.kind == Kind::Progress) values.push_back(i.value);
  EXPECT_EQ(values, (std::vector<std::string>{"0.40", ""}));
}

}  // namespace
}  // namespace velunor::ui::parts
