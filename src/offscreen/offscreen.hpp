#pragma once
// The window's content as a picture, without a window, display or graphics driver: frames of a
// GUI context of its own, their triangle meshes filled by a small software rasterizer.
//
//   render      frame passes, then the last pass rasterized (the whole road)
//   Renderer    the same in steps: one context, its texture table, one pass at a time
//   meshes_of   the toolkit's draw data as meshes
//   rasterize   meshes onto an opaque black canvas
//   save_png    a picture as an 8-bit RGBA PNG file
//   is_blank    whether a picture shows anything at all
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "model/error.hpp"
#include "ui/parts/textures.hpp"

namespace velunor::offscreen {

// Pixels row by row from the top-left, four bytes each: red, green, blue, alpha; a colour with
// alpha below 255 is stored premultiplied. A rendered picture is fully opaque and measures as
// many points as pixels.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  float width_points = 0;
  float height_points = 0;
  // As a texture: how it is sampled where it is drawn at another size.
  ui::parts::Filter filter = ui::parts::Filter::Linear;
};

// Position in points, texture coordinates 0..1 across the texture, premultiplied colour.
struct Vertex {
  float x = 0;
  float y = 0;
  float u = 0;
  float v = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
};

// Triangles (indices in threes) drawn with one texture inside one clip rectangle (points).
struct Mesh {
  ImTextureID texture = nullptr;
  float clip_min_x = 0;
  float clip_min_y = 0;
  float clip_max_x = 0;
  float clip_max_y = 0;
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
};

// Texture pictures by id; pictures here are premultiplied.
using TextureTable = std::unordered_map<ImTextureID, Picture>;

// The drawing routine: called once per pass inside a frame, the pass's context current, with the
// whole area it may fill (the display size, in points).
using Draw = std::function<void(ImVec2 area)>;

// Applies one frame's changes: an update without position replaces or creates the texture (with its
// filter); one
// with a position copies the pixels that fall inside the existing texture (none when it does not
// exist); then the freed textures go. Incoming pixels are straight alpha and stored premultiplied.
void apply_textures(TextureTable& table, const ui::parts::TextureChanges& changes);

// One mesh per draw command of `data` (user callbacks skipped), in drawing order, positions and
// clip rectangles relative to the display's top-left at the data's framebuffer scale.
std::vector<Mesh> meshes_of(const ImDrawData& data);

// Fills the meshes, in order, into a width x height canvas that starts opaque black; a texture the
// table lacks (or one without pixels) counts as plain white. The result is fully opaque.
Picture rasterize(std::uint32_t width, std::uint32_t height, std::span<const Mesh> meshes, const TextureTable& textures);

// A GUI context of its own (never the caller's current one, which every call leaves current)
// with its texture table. `fonts` is an atlas to share, built before the first pass since the
// toolkit cannot add fonts inside a frame; without one the toolkit's default font is used.
class Renderer {
 public:
  Renderer(std::uint32_t width, std::uint32_t height, ImFontAtlas* fonts = nullptr);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // One frame pass at time k / 60 seconds for the k-th pass (k from 0): input is the screen
  // rectangle and nothing else; the pass's texture changes are applied and its meshes replace
  // those of the pass before.
  void pass(const Draw& draw);
  // The meshes of the last pass, rasterized.
  Picture picture() const;

  const TextureTable& textures() const { return textures_; }
  const std::vector<Mesh>& meshes() const { return meshes_; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  ImGuiContext* context_;
  std::uint32_t passes_ = 0;
  TextureTable textures_;
  std::vector<Mesh> meshes_;
};

// `passes` frame passes (0 counts as 1) with a pause of 5 ms after each, then the last one drawn.
Picture render(std::uint32_t width, std::uint32_t height, unsigned passes, const Draw& draw,
               ImFontAtlas* fonts = nullptr);

// Writes the bytes unchanged as an 8-bit RGBA PNG, through a temporary file beside it that
// replaces `path` only when complete. Missing folders above `path` are made. Errors: the system's
// text for a folder or file that cannot be made or written, the encoder's text for a picture it
// cannot encode (no pixels, for one), "Die Bilddaten passen nicht zur Bildgröße." when the bytes
// are not width x height x 4.
model::Result<void> save_png(const Picture& picture, const std::filesystem::path& path);

// True when the picture has no pixels or all of them equal the first one (all four bytes).
bool is_blank(const Picture& picture);

}  // namespace velunor::offscreen
