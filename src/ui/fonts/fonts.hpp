#pragma once
// The window's typefaces: Roboto Regular and Medium at every text size the pages use.
// This toolkit version cannot add a font while a frame runs, so all of them are baked into one
// font atlas before the first frame; a page picks a family and a size, and gets the baked font
// of that size (or the nearest one, scaled to the exact size).
#include <cstdint>
#include <memory>

#include <imgui.h>

namespace velunor::ui::fonts {

enum class Family : std::uint8_t { Regular, Medium };

// Text that names no size of its own.
inline constexpr float DEFAULT_SIZE = 12.5f;
// Baked sizes, in points.
inline constexpr float SIZES[] = {11, 12, 12.5f, 13, 13.5f, 14, 15, 16, 17, 18, 20, 22, 24, 28};

// Font names in the atlas, one per family.
inline constexpr const char* REGULAR_NAME = "roboto";
inline constexpr const char* MEDIUM_NAME = "roboto-medium";

// A fresh atlas with both families at every size of SIZES, already rasterized; its first font
// is Regular at DEFAULT_SIZE, the toolkit's default font. Glyphs: Latin-1 and Latin Extended-A
// (names from phones), dashes, typographic quotes, bullet, ellipsis, euro, minus.
std::unique_ptr<ImFontAtlas> make_atlas();

// One atlas for every context without a window in this process (page tests, the picture),
// built on first use. Read-only after that, so contexts on several threads may share it.
ImFontAtlas& shared_atlas();

// The font of `family` in the current context's atlas whose size is nearest to `size` (the
// larger one on a tie); the atlas's first font when it holds none of ours.
ImFont* nearest(Family family, float size);

// Draws with `family` at exactly `size` until the scope ends. Use inside one window, and end it
// before that window ends.
class Scope {
 public:
  Scope(Family family, float size);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  float old_scale_;
};

}  // namespace velunor::ui::fonts
