/*
 * Tests the shared font atlas, the choice of the nearest baked size and the nested switching of
 * fonts. The first two tests read the atlas directly, while the other two work inside a frame of
 * test::Headless, since they ask for the current font state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/headless.hpp"
#include "ui/fonts/fonts.hpp"

namespace velunor::ui::fonts {
namespace {

TEST(Fonts, AtlasHoldsBothFamiliesAtEverySizeWithRegularDefaultFirst) {
  ImFontAtlas& atlas = shared_atlas();
  ASSERT_FALSE(atlas.Fonts.empty());
  EXPECT_STREQ(atlas.Fonts[0]->ConfigData->Name, REGULAR_NAME);
  EXPECT_EQ(atlas.Fonts[0]->FontSize, DEFAULT_SIZE);
  for (const char* name : {REGULAR_NAME, MEDIUM_NAME}) {
    for (float size : SIZES) {
      int found = 0;
      // Each comparison adds 0 or 1, so a font baked twice fails the check below just as a missing
      // one does.
      for (ImFont* f : atlas.Fonts) found += std::strcmp(f->ConfigData->Name, name) == 0 && f->FontSize == size;
      EXPECT_EQ(found, 1) << name << " " << size;
    }
  }
}

TEST(Fonts, GermanLettersAndTypographicMarksHaveGlyphs) {
  ImFont* font = shared_atlas().Fonts[0];
  for (ImWchar c : {u'ä', u'ö', u'ü', u'Ä', u'Ö', u'Ü', u'ß', u'„', u'“', u'–', u'…', u'•', u'·', u'€', u'Ł', u'−'}) {
    // The lookup without fallback gives null for a missing glyph; FindGlyph would return the
    // substitute and hide the gap.
    const ImFontGlyph* g = font->FindGlyphNoFallback(c);
    EXPECT_NE(g, nullptr) << std::hex << static_cast<int>(c);
  }
}

TEST(Fonts, NearestBakedSizeIsChosenPerFamily) {
  test::Headless ui;
  struct Case {
    Family family;
    float asked;
    float baked;
  } cases[] = {
      {Family::Regular, 13, 13}, {Family::Medium, 13.5f, 13.5f}, {Family::Medium, 19, 20},
      {Family::Regular, 96, 28}, {Family::Regular, 5, 11},       {Family::Medium, 12.6f, 12.5f},
  };
  // Sizes outside the baked range end at its edges: 96 gives 28 and 5 gives 11.
  ui.frame([&] {
    for (const Case& c : cases) {
      ImFont* f = nearest(c.family, c.asked);
      EXPECT_EQ(f->FontSize, c.baked) << c.asked;
      EXPECT_STREQ(f->ConfigData->Name, c.family == Family::Medium ? MEDIUM_NAME : REGULAR_NAME);
    }
  });
}

TEST(Fonts, ScopeDrawsAtTheExactSizeAndRestoresTheDefault) {
  test::Headless ui;
  ui.frame([&] {
    ImGui::Begin("w");
    EXPECT_EQ(ImGui::GetFontSize(), DEFAULT_SIZE);
    {
      // The case above maps Medium 19 to the font baked at 20, so 19 here is the drawn size.
      Scope outer(Family::Medium, 19);
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 19);
      {
        Scope inner(Family::Regular, 13);
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 13);
      }
      EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 19);
      EXPECT_STREQ(ImGui::GetFont()->ConfigData->Name, MEDIUM_NAME);
    }
    EXPECT_EQ(ImGui::GetFontSize(), DEFAULT_SIZE);
    EXPECT_STREQ(ImGui::GetFont()->ConfigData->Name, REGULAR_NAME);
    ImGui::End();
  });
}

}  // namespace
}  // namespace velunor::ui::fonts
