// The rasterizer on small hand-made meshes, pixel bytes worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "offscreen/offscreen.hpp"
#include "offscreen/pixels.hpp"

namespace velunor::offscreen {
namespace {

Vertex vtx(float x, float y, std::array<std::uint8_t, 4> c, float u = 0, float v = 0) {
  return {x, y, u, v, c[0], c[1], c[2], c[3]};
}

Mesh mesh(std::vector<Vertex> vs, std::vector<std::uint32_t> is, ImTextureID tex = nullptr) {
  Mesh m;
  m.texture = tex;
  m.clip_min_x = -1000;
  m.clip_min_y = -1000;
  m.clip_max_x = 1000;
  m.clip_max_y = 1000;
  m.vertices = std::move(vs);
  m.indices = std::move(is);
  return m;
}

// Two triangles of a square, meeting on its diagonal, in half-transparent white (premultiplied).
Mesh half_white_square(float size) {
  const std::array<std::uint8_t, 4> c{128, 128, 128, 128};
  return mesh({vtx(0, 0, c), vtx(size, 0, c), vtx(size, size, c), vtx(0, size, c)}, {0, 1, 2, 0, 2, 3});
}

TEST(Rasterizer, shared_edge_is_drawn_by_both_triangles) {
  const Mesh m = half_white_square(4);
  const Picture p = rasterize(5, 4, std::span(&m, 1), {});
  // Once over black: 128/255 -> 128. Twice: 0.502 * (1 - 0.502) + 0.502 = 0.752 -> 192.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      const int expect = x == 4 ? 0 : (x == y ? 192 : 128);
      EXPECT_EQ(at(p, x, y), (Px{expect, expect, expect, 255})) << x << "," << y;
    }
}

TEST(Rasterizer, coverage_tolerance_reaches_just_past_an_edge) {
  // Hypotenuse x + y = s: the centres (0.5, 1.5) and (1.5, 0.5) lie on it for s = 2, a hair
  // outside for s = 1.99999 (weight -0.000005, inside the tolerance) and clearly outside for 1.99.
  struct Case {
    float s;
    bool covered;
  };
  for (const Case c : {Case{2.0f, true}, Case{1.99999f, true}, Case{1.99f, false}}) {
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    const Mesh m = mesh({vtx(0, 0, white), vtx(c.s, 0, white), vtx(0, c.s, white)}, {0, 1, 2});
    const Picture p = rasterize(3, 3, std::span(&m, 1), {});
    const int on = c.covered ? 255 : 0;
    EXPECT_EQ(at(p, 0, 0), (Px{255, 255, 255, 255})) << c.s;
    EXPECT_EQ(at(p, 0, 1), (Px{on, on, on, 255})) << c.s;
    EXPECT_EQ(at(p, 1, 0), (Px{on, on, on, 255})) << c.s;
    EXPECT_EQ(at(p, 1, 1), (Px{0, 0, 0, 255})) << c.s;
  }
}

TEST(Rasterizer, texture_is_sampled_bilinearly_between_texel_centres) {
  // A 2 x 1 texture, red then blue, stretched over 4 pixels: u' = i / 2 - 0.25 per pixel i.
  TextureTable textures;
  ImTextureID id = reinterpret_cast<ImTextureID>(7);
  textures[id] = Picture{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}, 2, 1};
  const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
  const Mesh m = mesh({vtx(0, 0, white, 0, 0), vtx(4, 0, white, 1, 0), vtx(4, 1, white, 1, 1), vtx(0, 1, white, 0, 1)},
                      {0, 1, 2, 0, 2, 3}, id);
  const Picture p = rasterize(4, 1, std::span(&m, 1), textures);
  EXPECT_EQ(at(p, 0, 0), (Px{255, 0, 0, 255}));   // -0.25 held at the first texel
  EXPECT_EQ(at(p, 1, 0), (Px{191, 0, 64, 255}));   // 0.25: 191.25 red, 63.75 blue
  EXPECT_EQ(at(p, 2, 0), (Px{64, 0, 191, 255}));   // 0.75
  EXPECT_EQ(at(p, 3, 0), (Px{0, 0, 255, 255}));    // 1.25 held at the last texel
}

TEST(Rasterizer, nearest_texture_keeps_each_texel_a_sharp_block) {
  // The same stretch as above, sampled from the nearest texel: no blend at the edge.
  TextureTable textures;
  ImTextureID id = reinterpret_cast<ImTextureID>(9);
  ui::parts::TextureChanges ch;
  ch.updates.push_back({id, std::nullopt, 2, 1, {255, 0, 0, 255, 0, 0, 255, 255}, ui::parts::Filter::Nearest});
  apply_textures(textures, ch);
  ASSERT_EQ(textures.at(id).filter, ui::parts::Filter::Nearest);
  const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
  const Mesh m = mesh({vtx(0, 0, white, 0, 0), vtx(4, 0, white, 1, 0), vtx(4, 1, white, 1, 1), vtx(0, 1, white, 0, 1)},
                      {0, 1, 2, 0, 2, 3}, id);
  const Picture p = rasterize(4, 1, std::span(&m, 1), textures);
  EXPECT_EQ(at(p, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(p, 1, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(p, 2, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(p, 3, 0), (Px{0, 0, 255, 255}));
}

TEST(Rasterizer, texture_and_vertex_colour_multiply) {
  // Premultiplied half red texel times a vertex colour of half-bright grey, over black.
  TextureTable textures;
  ImTextureID id = reinterpret_cast<ImTextureID>(8);
  textures[id] = Picture{1, 1, {128, 0, 0, 128}, 1, 1};
  const std::array<std::uint8_t, 4> grey{51, 51, 51, 255};
  const Mesh m = mesh({vtx(0, 0, grey), vtx(2, 0, grey), vtx(0, 2, grey), vtx(2, 2, grey)}, {0, 1, 3, 0, 3, 2}, id);
  const Picture p = rasterize(1, 1, std::span(&m, 1), textures);
  // red: 0.2 * 0.502 = 0.1004 -> 25.6 -> 26; the pixel sits on the shared diagonal, so twice:
  // alpha 0.502 each; 0.1004 * (1 - 0.502) + 0.1004 = 0.1504 -> 38.4 -> 38.
  EXPECT_EQ(at(p, 0, 0), (Px{38, 0, 0, 255}));
}

TEST(Rasterizer, premultiplied_over_keeps_what_shows_through) {
  const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
  const std::array<std::uint8_t, 4> half_red{128, 0, 0, 128};
  std::vector<Mesh> ms;
  ms.push_back(mesh({vtx(0, 0, white), vtx(4, 0, white), vtx(0, 4, white)}, {0, 1, 2}));
  ms.push_back(mesh({vtx(0, 0, half_red), vtx(4, 0, half_red), vtx(0, 4, half_red)}, {0, 1, 2}));
  const Picture p = rasterize(2, 1, ms, {});
  // red 1 * (1 - 0.502) + 0.502 = 1; green and blue 1 * (127/255) -> 127.
  EXPECT_EQ(at(p, 0, 0), (Px{255, 127, 127, 255}));
}

TEST(Rasterizer, missing_texture_leaves_the_vertex_colour) {
  const std::array<std::uint8_t, 4> c{10, 20, 30, 255};
  const Mesh m = mesh({vtx(0, 0, c), vtx(4, 0, c), vtx(0, 4, c)}, {0, 1, 2}, reinterpret_cast<ImTextureID>(99));
  const Picture p = rasterize(1, 1, std::span(&m, 1), {});
  EXPECT_EQ(at(p, 0, 0), (Px{10, 20, 30, 255}));
}

TEST(Rasterizer, clip_rectangle_bounds_the_pixels) {
  Mesh m = half_white_square(4);
  for (auto& v : m.vertices) v.r = v.g = v.b = v.a = 255;
  m.clip_min_x = 1.2f;  // rounded down to 1
  m.clip_min_y = 1.0f;
  m.clip_max_x = 2.5f;  // rounded up to 3
  m.clip_max_y = 3.0f;
  const Picture p = rasterize(4, 4, std::span(&m, 1), {});
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      const int expect = (x >= 1 && x < 3 && y >= 1 && y < 3) ? 255 : 0;
      EXPECT_EQ(at(p, x, y)[0], expect) << x << "," << y;
    }
}

TEST(Rasterizer, draws_nothing_for_degenerate_or_incomplete_triangles) {
  const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
  struct Case {
    const char* what;
    Mesh m;
  };
  const Case cases[] = {
      {"three points on a line", mesh({vtx(0, 0, white), vtx(2, 2, white), vtx(4, 4, white)}, {0, 1, 2})},
      {"two indices left over", mesh({vtx(0, 0, white), vtx(4, 0, white), vtx(0, 4, white)}, {0, 1})},
      {"index past the vertices", mesh({vtx(0, 0, white), vtx(4, 0, white), vtx(0, 4, white)}, {0, 1, 3})},
      {"not a number", mesh({vtx(0, 0, white), vtx(NAN, 0, white), vtx(0, 4, white)}, {0, 1, 2})},
  };
  for (const auto& c : cases) {
    const Picture p = rasterize(3, 3, std::span(&c.m, 1), {});
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
      ASSERT_EQ((Px{p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]}), (Px{0, 0, 0, 255})) << c.what;
    }
  }
}

TEST(Rasterizer, empty_canvas_is_opaque_black_and_sized_in_points) {
  const Picture p = rasterize(3, 2, {}, {});
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(p.width_points, 3.0f);
  EXPECT_EQ(p.height_points, 2.0f);
  ASSERT_EQ(p.rgba.size(), 24u);
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) EXPECT_EQ(at(p, (i / 4) % 3, (i / 4) / 3), (Px{0, 0, 0, 255}));
}

TEST(TextureTable, updates_apply_in_order_then_frees) {
  const ImTextureID a = reinterpret_cast<ImTextureID>(1);
  const ImTextureID b = reinterpret_cast<ImTextureID>(2);
  const ImTextureID gone = reinterpret_cast<ImTextureID>(3);
  TextureTable table;
  table[gone] = Picture{1, 1, {1, 2, 3, 4}, 1, 1};
  ui::parts::TextureChanges ch;
  // Straight alpha in, premultiplied stored: (255, 0, 0, 128) -> (128, 0, 0, 128).
  ch.updates.push_back({a, std::nullopt, 2, 2, {0, 0, 0, 255, 255, 0, 0, 128, 0, 0, 0, 255, 0, 0, 0, 255}});
  // At (1, 1): one pixel inside, three outside the 2 x 2 texture.
  ch.updates.push_back({a, ui::parts::TexturePos{1, 1}, 2, 2, {10, 20, 30, 255, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}});
  // At a negative position: only its last pixel lands, at (0, 0).
  ch.updates.push_back({a, ui::parts::TexturePos{-1, -1}, 2, 2, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 255, 0, 255}});
  ch.updates.push_back({b, ui::parts::TexturePos{0, 0}, 1, 1, {1, 1, 1, 1}});  // b does not exist: ignored
  ch.updates.push_back({gone, std::nullopt, 1, 1, {5, 5, 5, 255}});
  ch.frees.push_back(gone);
  apply_textures(table, ch);

  ASSERT_EQ(table.size(), 1u);
  const Picture& t = table.at(a);
  EXPECT_EQ(t.width, 2u);
  EXPECT_EQ(t.height, 2u);
  EXPECT_EQ(t.rgba, (std::vector<std::uint8_t>{0, 255, 0, 255, 128, 0, 0, 128, 0, 0, 0, 255, 10, 20, 30, 255}));
}

}  // namespace
}  // namespace velunor::offscreen
