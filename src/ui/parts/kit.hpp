#pragma once
// The widget kit every page is built from: framed cards, a heading, muted text, a coloured tag,
// the primary and secondary buttons, a notice line with a coloured dot, the drawn device
// pictures, and the few layout pieces they need (gaps, centred and wrapped labels, spinner,
// progress bar). All draw into the current window with the toolkit's core only and keep no
// state; texts, buttons, tags and notices go through the recorder (record.hpp).
//
// Sections: palette; layout; text; buttons; tags and notices; frames; pictures; activity.
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "devices/mod/device.hpp"
#include "ui/fonts/fonts.hpp"

namespace velunor::ui::parts {

// ---- palette (red, green, blue; opaque unless noted)

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
constexpr ImU32 rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }
// The toolkit blends straight alpha; a premultiplied colour becomes the straight one that
// blends to the same result.
ImU32 premultiplied(int r, int g, int b, int a);
// A straight colour with its alpha replaced (0..255).
ImU32 with_alpha(ImU32 colour, int alpha);

inline constexpr ImU32 INK = rgb(31, 36, 51);          // notice and body text
inline constexpr ImU32 NAVY = rgb(51, 58, 86);         // headings, button text, header fill
inline constexpr ImU32 GREY_TEXT = rgb(102, 109, 128); // muted text, disabled primary text
inline constexpr ImU32 SLATE = rgb(82, 101, 143);      // secondary border, column titles
inline constexpr ImU32 LINE = rgb(221, 224, 232);      // card borders, disabled primary fill
inline constexpr ImU32 ACCENT = rgb(254, 191, 0);      // primary fill, folders, chosen device
inline constexpr ImU32 BLUE = rgb(33, 147, 205);       // information, work in progress
inline constexpr ImU32 AMBER = rgb(201, 122, 0);       // warning
inline constexpr ImU32 RED = rgb(220, 57, 18);         // blocking, failure
inline constexpr ImU32 GREEN = rgb(16, 150, 24);       // ready
inline constexpr ImU32 WHITE = rgb(255, 255, 255);
inline constexpr ImU32 PANEL = rgb(249, 249, 249);     // panel fill

// ---- layout

// Extra space before the next item, on top of the toolkit's item spacing (vertical).
void gap(float points);
// The next item goes on the current line, `points` after the previous one.
void beside(float points = 8);
// Places the next item of width `width` centred in the rest of the current line.
void centre_next(float width);
// Places the next item of width `width` on the current line, flush with the right edge (also
// inside a group or a frame).
void at_right(float width);

// A line of items `height` high, each centred on the line's middle, after which the layout goes
// on below the line as after one item of that height. Call one of the placements before each
// item; the line ends with the scope.
class Row {
 public:
  explicit Row(float height);
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // The next item, `height` high: at the line's start first, then `spacing` after the previous
  // one (negative: the toolkit's item spacing).
  void next(float height, float spacing = -1);
  // The next item, `width` by `height`, flush with the right edge.
  void right(float width, float height);

 private:
  void middle(float height);
  float top_, height_, max_y_;
  bool first_ = true;
};

// Narrows the current window's content area on the right to the screen x `right` until the
// scope ends, so that wrapping, right alignment and "available width" end there.
class Narrow {
 public:
  explicit Narrow(float right);
  ~Narrow();
  Narrow(const Narrow&) = delete;
  Narrow& operator=(const Narrow&) = delete;

 private:
  float work_, content_;
};

// ---- text

struct Look {
  fonts::Family family = fonts::Family::Regular;
  float size = fonts::DEFAULT_SIZE;
  ImU32 colour = INK;
};

// A label that wraps at the right edge of the content area.
void label(std::string_view text, Look look = {});
// A label without wrapping.
void label_line(std::string_view text, Look look = {});
// A label whose wrapped lines are each centred in `width` (0: the available width).
void label_centred(std::string_view text, Look look, float width = 0);
// Width and height of `text` in `look`: on one line, or wrapped at `wrap_width` when that is above 0.
ImVec2 measure(std::string_view text, Look look, float wrap_width = 0);

// Family "medium", size 20, navy.
void heading(std::string_view text);
// Default family, size 13, grey text.
void muted(std::string_view text);
inline constexpr Look MUTED{fonts::Family::Regular, 13, GREY_TEXT};

// ---- buttons

// Family "medium", 15, navy on accent; grey text on line colour when disabled; no border;
// radius 4; at least 150 by 42. A disabled one never reports a click.
bool primary(std::string_view text, bool enabled = true);
// Default family, 14, navy on white with a 1.0 slate border; radius 4; at least 110 by 34.
bool secondary(std::string_view text);
// The secondary look with its own minimum size and an enabled flag (the home page's "Sichern"):
// disabled, the same colours in the toolkit's disabled look, and no click.
bool outlined(std::string_view text, bool enabled, ImVec2 min_size);
// The width `secondary` takes for `text`.
float secondary_width(std::string_view text);
// A small button of the default face: navy on a light grey fill with a thin border, 3 above and
// below the text (the device cards' "Als Quelle" and "Als Ziel").
bool small(std::string_view text, bool enabled = true);
ImVec2 small_size(std::string_view text);

// ---- tags and notices

// The text in family "medium", 12, in `colour`, on a rounded tint of that colour; exactly the
// text's size plus 16 by 6.
void pill(std::string_view text, ImU32 colour);
ImVec2 pill_size(std::string_view text);
// The pill's fill, premultiplied: each channel times 0.14, rounded, alpha 36.
struct Premultiplied {
  int r, g, b, a;
  bool operator==(const Premultiplied&) const = default;
};
Premultiplied pill_tint(ImU32 colour);

// A dot of the level's colour (Info blue, Warning amber, Blocking red) and the text, 13.5, ink.
void notice_row(devices::NoticeLevel level, std::string_view text);
ImU32 level_colour(devices::NoticeLevel level);

// ---- frames

struct FrameLook {
  ImU32 fill = WHITE;
  ImU32 border = LINE;
  float border_width = 1.0f;  // 0: no border
  float rounding = 10;
  float left = 16, right = 16, top = 16, bottom = 16;  // inner margins
};
inline constexpr FrameLook CARD{};
inline constexpr FrameLook CARD_COMPACT{WHITE, LINE, 1.0f, 8, 14, 14, 7, 7};

// Draws what is drawn between construction and destruction inside a frame of the given look and
// `width` (0: the available width); as tall as the content plus the margins.
class Framed {
 public:
  Framed(const FrameLook& look, float width = 0);
  ~Framed();
  Framed(const Framed&) = delete;
  Framed& operator=(const Framed&) = delete;

 private:
  FrameLook look_;
  ImVec2 origin_;
  float width_;
  ImDrawListSplitter splitter_;
  std::optional<Narrow> narrow_;
};

// White, a 1.0 border in line colour, radius 10, margin 16.
template <class F>
void card(F&& content) {
  Framed frame(CARD);
  content();
}
// The same with radius 8 and margins 14 left and right, 7 above and below.
template <class F>
void card_compact(F&& content) {
  Framed frame(CARD_COMPACT);
  content();
}
template <class F>
void framed(const FrameLook& look, float width, F&& content) {
  Framed frame(look, width);
  content();
}

// ---- pictures

// The small icon: (0.56 h + 8) by h. No kind: an outline with a question mark.
void device_icon(std::optional<devices::DeviceKind> kind, float height);
// The large picture: round(h / 2) by h. No kind: an outline phone.
void phone_picture(std::optional<devices::DeviceKind> kind, float height);
// Width of the phone picture of height `height`.
float phone_picture_width(float height);

// ---- activity

// A turning arc of `size` points.
void spinner(float size, ImU32 colour);
// A bar across `width` (0: the available width), `height` high, filled up to `fraction` in
// `fill`; without a fraction a segment runs back and forth.
void progress_bar(std::optional<float> fraction, float height, ImU32 fill, float rounding, float width = 0);

}  // namespace velunor::ui::parts
