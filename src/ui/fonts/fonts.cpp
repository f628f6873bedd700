#include "ui/fonts/fonts.hpp"

#include <cmath>
#include <cstring>
#include <mutex>

#include <imgui_internal.h>

namespace velunor::ui::fonts {

extern const unsigned char roboto_regular[];
extern const std::size_t roboto_regular_size;
extern const unsigned char roboto_medium[];
extern const std::size_t roboto_medium_size;

namespace {

// Pairs of first and last code point; the toolkit keeps the pointer until the atlas is built.
const ImWchar GLYPHS[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x2010, 0x2027,  // dashes, quotes „ “ ” ‚ ‘ ’, bullet, ellipsis
    0x2030, 0x203A,  // per mille, primes, single guillemets
    0x20AC, 0x20AC,  // euro
    0x2122, 0x2122,  // trade mark
    0x2212, 0x2212,  // minus
    0,
};

void add(ImFontAtlas& atlas, Family family, float size) {
  ImFontConfig config;
  // The bytes are static; the atlas must not free them.
  config.FontDataOwnedByAtlas = false;
  // Exact sizes are baked, so twice horizontally is enough for sub-pixel placement.
  config.OversampleH = 2;
  config.OversampleV = 1;
  std::strncpy(config.Name, family == Family::Medium ? MEDIUM_NAME : REGULAR_NAME, sizeof(config.Name) - 1);
  const unsigned char* data = family == Family::Medium ? roboto_medium : roboto_regular;
  const std::size_t bytes = family == Family::Medium ? roboto_medium_size : roboto_regular_size;
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(bytes), size, &config, GLYPHS);
}

bool is(const ImFont* font, Family family) {
  const char* want = family == Family::Medium ? MEDIUM_NAME : REGULAR_NAME;
  return font->ConfigData != nullptr && std::strcmp(font->ConfigData->Name, want) == 0;
}

}  // namespace

std::unique_ptr<ImFontAtlas> make_atlas() {
  auto atlas = std::make_unique<ImFontAtlas>();
  add(*atlas, Family::Regular, DEFAULT_SIZE);
  for (Family family : {Family::Regular, Family::Medium})
    for (float size : SIZES)
      if (family != Family::Regular || size != DEFAULT_SIZE) add(*atlas, family, size);
  atlas->Build();
  return atlas;
}

ImFontAtlas& shared_atlas() {
  static std::once_flag once;
  static std::unique_ptr<ImFontAtlas> atlas;
  std::call_once(once, [] {
    atlas = make_atlas();
    // The colour form too, now: a renderer asking for it later must not convert it while
    // another thread reads the atlas.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
  });
  return *atlas;
}

ImFont* nearest(Family family, float size) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* best = nullptr;
  float best_gap = 0;
  for (ImFont* font : atlas->Fonts) {
    if (!is(font, family)) continue;
    const float gap = std::fabs(font->FontSize - size);
    if (best == nullptr || gap < best_gap || (gap == best_gap && font->FontSize > best->FontSize)) {
      best = font;
      best_gap = gap;
    }
  }
  return best != nullptr ? best : atlas->Fonts[0];
}

Scope::Scope(Family family, float size) {
  ImFont* font = nearest(family, size);
  old_scale_ = ImGui::GetCurrentWindow()->FontWindowScale;
  ImGui::PushFont(font);
  // The window scale multiplies the font's own size; the parent's scale is left as it is.
  ImGui::SetWindowFontScale(size / font->FontSize);
}

Scope::~Scope() {
  // The scale first: popping the font recomputes the size with the window's scale.
  ImGui::SetWindowFontScale(old_scale_);
  ImGui::PopFont();
}

}  // namespace velunor::ui::fonts
