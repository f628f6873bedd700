// Frame passes of a fresh GUI context, drawn to a picture and written as PNG.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>

#include "offscreen/offscreen.hpp"
#include "offscreen/pixels.hpp"
#include "support/python_peer.hpp"
#include "support/scratch.hpp"

namespace velunor::offscreen {
namespace {

nlohmann::json read_png(const std::filesystem::path& file) {
  const std::string out = test::run_python(VELUNOR_TEST_DIR "/read_png.py", {file.string()});
  return nlohmann::json::parse(out, nullptr, false);
}

TEST(Render, passes_run_at_sixtieths_of_a_second_with_the_display_as_area) {
  struct Case {
    unsigned passes;
    std::vector<double> times;
  };
  for (const auto& c : {Case{0, {0.0}}, Case{1, {0.0}}, Case{3, {0.0, 1 / 60.0, 2 / 60.0}}}) {
    std::vector<double> times;
    std::vector<ImVec2> areas;
    render(32, 24, c.passes, [&](ImVec2 area) {
      times.push_back(ImGui::GetTime());
      areas.push_back(area);
    });
    ASSERT_EQ(times.size(), c.times.size()) << c.passes;
    for (std::size_t k = 0; k < times.size(); ++k) {
      EXPECT_NEAR(times[k], c.times[k], 1e-6) << c.passes << " pass " << k;
      EXPECT_EQ(areas[k].x, 32.0f);
      EXPECT_EQ(areas[k].y, 24.0f);
    }
  }
}

TEST(Render, nothing_drawn_gives_opaque_black) {
  const Picture p = render(16, 8, 1, [](ImVec2) {});
  EXPECT_EQ(p.width, 16u);
  EXPECT_EQ(p.height, 8u);
  EXPECT_EQ(p.width_points, 16.0f);
  EXPECT_EQ(p.height_points, 8.0f);
  EXPECT_TRUE(is_blank(p));
  EXPECT_EQ(at(p, 0, 0), (Px{0, 0, 0, 255}));
}

TEST(Render, leaves_the_callers_context_current_and_writes_no_settings_file) {
  test::Scratch dir("offscreen");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ImGuiContext* mine = ImGui::CreateContext();
  ImGuiContext* seen = nullptr;
  render(64, 64, 2, [&](ImVec2) {
    seen = ImGui::GetCurrentContext();
    ImGui::Begin("Fenster");
    ImGui::TextUnformatted("Hallo");
    ImGui::End();
  });
  EXPECT_EQ(ImGui::GetCurrentContext(), mine);
  EXPECT_NE(seen, mine);
  ImGui::DestroyContext(mine);
  std::filesystem::current_path(before);
  EXPECT_FALSE(std::filesystem::exists(dir / "imgui.ini"));
}

TEST(Render, straight_alpha_vertex_colours_blend_as_premultiplied) {
  // Red at half alpha over black gives half red, not full red. The pixel lies off the rectangle's
  // diagonal, where its two triangles meet.
  const Picture p = render(8, 8, 1, [](ImVec2) {
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(4, 4), IM_COL32(255, 0, 0, 128));
  });
  EXPECT_EQ(at(p, 2, 1), (Px{128, 0, 0, 255}));
  EXPECT_EQ(at(p, 6, 6), (Px{0, 0, 0, 255}));
}

TEST(Render, draw_lists_beyond_the_16_bit_index_range_are_drawn_whole) {
  // 20,000 rectangles of 4 vertices each in one draw list: the toolkit starts a second vertex run
  // (VtxOffset) after 65,536 vertices; the rectangles after that must land where they belong.
  const Picture p = render(200, 100, 1, [](ImVec2) {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    for (int i = 0; i < 20000; ++i) {
      const float x = static_cast<float>(i % 200);
      const float y = static_cast<float>(i / 200);
      const ImU32 col = i % 2 ? IM_COL32(0, 0, 255, 255) : IM_COL32(0, 255, 0, 255);
      dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), col);
    }
  });
  EXPECT_EQ(at(p, 0, 0), (Px{0, 255, 0, 255}));
  EXPECT_EQ(at(p, 199, 99), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(p, 198, 99), (Px{0, 255, 0, 255}));
}

TEST(Render, textures_queued_inside_frames_are_drawn) {
  // Pass 0 creates a 1 x 1 green texture, pass 1 patches it red, pass 2 frees it (then it is
  // missing, so white); every pass draws it over the picture.
  struct Case {
    unsigned passes;
    Px expect;
  };
  for (const auto& c : {Case{1, {0, 255, 0, 255}}, Case{2, {255, 0, 0, 255}}, Case{3, {255, 255, 255, 255}}}) {
    ImTextureID id = ui::parts::new_texture_id();
    unsigned pass = 0;
    const Picture p = render(4, 4, c.passes, [&](ImVec2 area) {
      if (pass == 0) ui::parts::set_texture(id, 1, 1, {0, 255, 0, 255});
      if (pass == 1) ui::parts::patch_texture(id, 0, 0, 1, 1, {255, 0, 0, 255});
      if (pass == 2) ui::parts::free_texture(id);
      ++pass;
      ImGui::GetForegroundDrawList()->AddImage(id, ImVec2(0, 0), area);
    });
    EXPECT_EQ(at(p, 2, 1), c.expect) << c.passes;
  }
}

TEST(Render, text_shows_with_the_default_font_and_with_a_shared_atlas) {
  ImFontAtlas shared;
  shared.AddFontDefault();
  for (ImFontAtlas* fonts : {static_cast<ImFontAtlas*>(nullptr), &shared}) {
    const Picture p = render(64, 20, 1, [](ImVec2) {
      ImGui::GetForegroundDrawList()->AddText(ImVec2(2, 2), IM_COL32_WHITE, "Velunor");
    }, fonts);
    EXPECT_FALSE(is_blank(p)) << (fonts ? "shared" : "default");
  }
}

// A real window as the toolkit draws it, read back by an independent PNG decoder.
TEST(Render, window_with_text_and_button_is_written_as_png_a_peer_reads) {
  test::Scratch dir("offscreen");
  const Picture p = render(320, 200, 3, [](ImVec2 area) {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(area.x - 20, area.y - 20));
    ImGui::Begin("Geräte");
    ImGui::TextUnformatted("Quelle: Beispiel-Handy");
    ImGui::Button("Weiter");
    ImGui::End();
  });
  ASSERT_TRUE(save_png(p, dir / "fenster.png"));
  const auto info = read_png(dir / "fenster.png");
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["width"], 320);
  EXPECT_EQ(info["height"], 200);
  EXPECT_EQ(info["bitdepth"], 8);
  EXPECT_EQ(info["planes"], 4);
  EXPECT_EQ(info["min_alpha"], 255);
  // Window, title bar, button, border and the text's smoothed edges: many colours, not one.
  EXPECT_GT(info["colours"].get<int>(), 20);
}

}  // namespace
}  // namespace velunor::offscreen
