#pragma once
// Textures of a GUI context. Code inside a frame queues what its pictures need (a QR code, say);
// the host that draws the frame (the window through OpenGL, the offscreen renderer through its
// own texture table) takes the queue after each frame and applies it. Only the GUI core is used
// here, so a frame without a window needs nothing more.
//
// Host, once per frame:   prepare_textures(); ImGui::NewFrame(); ...; ImGui::Render();
//                         apply(take_textures()); draw the draw data.
// Code inside the frame:  id = new_texture_id(); set_texture(id, w, h, rgba); ImGui::Image(id, ...)
//
// Every queue belongs to one GUI context (the current one when a function is called) and goes
// when that context is destroyed. Ids are unique within the process, so a texture id never means
// two textures, also across contexts.
#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

namespace velunor::ui::parts {

struct TexturePos {
  int x = 0;
  int y = 0;
  bool operator==(const TexturePos&) const = default;
};

// How a texture is sampled where it is drawn larger or smaller than its pixels: blended between
// neighbours (the font atlas), or each pixel as a sharp square (a QR code, which a camera must read).
enum class Filter : std::uint8_t { Linear, Nearest };

// Pixels are straight (not premultiplied) RGBA bytes, rows from the top, as the GUI toolkit and
// OpenGL take them; a host that blends premultiplied converts them itself.
struct TextureUpdate {
  ImTextureID id = nullptr;
  std::optional<TexturePos> pos;  // none: the whole texture, created or replaced; else a part of it
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  Filter filter = Filter::Linear;  // whole textures only; a part keeps its texture's
};

// What one frame changed. The host applies the updates in order, then drops the freed textures.
// An update at a position touches only the part inside the existing texture and is ignored when
// the texture does not exist.
struct TextureChanges {
  std::vector<TextureUpdate> updates;
  std::vector<ImTextureID> frees;
};

// A fresh id, never handed out before in this process.
ImTextureID new_texture_id();

// Queues the whole texture `id` (created when new). Pixels whose count is not width * height * 4,
// or a negative size, are not queued.
void set_texture(ImTextureID id, int width, int height, std::vector<std::uint8_t> rgba,
                 Filter filter = Filter::Linear);

// Queues new pixels for the rectangle at (x, y) of the existing texture `id`; size rule as above.
void patch_texture(ImTextureID id, int x, int y, int width, int height, std::vector<std::uint8_t> rgba);

// Queues the removal of texture `id`.
void free_texture(ImTextureID id);

// Host, before ImGui::NewFrame (the toolkit cannot build fonts inside a frame): builds the
// context's font atlas when it is not built, and queues it as a whole texture under a fresh id
// the first time and again whenever the atlas was built anew; the id it replaces is freed.
void prepare_textures();

// Host, after ImGui::Render: everything queued in the current context since the last call.
TextureChanges take_textures();

}  // namespace velunor::ui::parts
