/*
 * Draws the window's basic parts with Dear ImGui: text, buttons, tags, notices, frames, device
 * pictures and activity signs. Most text goes through draw_text and the buttons through
 * kit_button, while painted parts reserve their place with a Dummy item and then draw into the
 * window's draw list at the position noted before it. Several parts also report what they showed
 * to record(), with last_rect() as their area, so that call has to follow directly on the item it
 * describes. Row, Narrow and Framed change the window's layout state and settle it in their
 * destructors, so they must live in properly nested scopes. Everything that draws or lays out
 * needs a current ImGui window.
 */
#include "ui/parts/kit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>

#include <imgui_internal.h>

#include "ui/parts/record.hpp"

namespace velunor::ui::parts {

namespace {

using devices::DeviceKind;

// Componentwise, for offsets from a screen position. ImGui declares operators of its own only when
// IMGUI_DEFINE_MATH_OPERATORS is set.
ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }

// The cast drops the fraction (12.9 gives 12), so callers round or floor first, as they need.
int clamp_byte(double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); }

// Asked for at each use, because the list belongs to the window that is current at that moment.
ImDrawList* canvas() { return ImGui::GetWindowDrawList(); }

// Colours of the drawn pictures.
constexpr ImU32 IPHONE_BODY = rgb(58, 58, 60);
constexpr ImU32 PHONE_BODY = rgb(45, 75, 135);
constexpr ImU32 BEZEL = rgb(14, 14, 16);
constexpr ImU32 SCREEN = rgb(42, 42, 42);
constexpr ImU32 REFLECTION = rgb(54, 54, 54);
constexpr ImU32 HOME_BUTTON = rgb(106, 106, 110);
constexpr ImU32 PHONE_CONTROL = rgb(90, 120, 184);

// Button fills under the pointer: a little darker than the resting fill.
constexpr ImU32 ACCENT_HOVER = rgb(242, 182, 0);
constexpr ImU32 ACCENT_PRESSED = rgb(228, 171, 0);
constexpr ImU32 WHITE_HOVER = rgb(242, 244, 248);
constexpr ImU32 WHITE_PRESSED = rgb(230, 233, 240);

// The shared path of label, label_line and heading; `kind` changes only what is recorded, not how
// the text looks.
void draw_text(std::string_view text, Look look, bool wrap, Kind kind) {
  fonts::Scope font(look.family, look.size);
  ImGui::PushStyleColor(ImGuiCol_Text, look.colour);
  // Position 0 wraps at the right edge of the work area, which is the edge Narrow moves.
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  // The explicit end is needed because a string_view need not be null-terminated. Percent signs
  // stay plain text.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  record({kind, std::string(text), true, false, 0, {}, look.colour, last_rect()});
}

// A button of the kit: label look, fills, border (none when absent) and minimum size. A look
// that gives its disabled colours itself is not faded by the toolkit on top of them; one that
// gives none keeps its colours and takes the toolkit's disabled look.
struct ButtonLook {
  Look text;
  ImU32 fill, hover, pressed;
  std::optional<ImU32> border;
  ImVec2 min_size;
  bool own_disabled_look = true;
};

// Pushes the look, works out the size and leaves the click to button(). The font has to be set
// first, since the label is measured with it.
bool kit_button(std::string_view text, bool enabled, const ButtonLook& b) {
  fonts::Scope font(b.text.family, b.text.size);
  ImGui::PushStyleColor(ImGuiCol_Text, b.text.colour);
  ImGui::PushStyleColor(ImGuiCol_Button, b.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, b.hover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, b.pressed);
  // A colour is pushed even without a border, so that the five pops below always fit.
  ImGui::PushStyleColor(ImGuiCol_Border, b.border.value_or(0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
  // The theme gives every frame a border; a button without one must say so.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, b.border ? 1.0f : 0.0f);
  // An alpha factor of 1 switches off the toolkit's fading. This third style variable is pushed
  // only for some looks, and the pop count below follows the same flag.
  if (b.own_disabled_look) ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1);
  const ImVec2 label = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // The minimum gives way to a longer label. With no minimum, padding {7, 3} and a label of 40 x
  // 14, the button becomes 54 x 20.
  const ImVec2 size{std::max(b.min_size.x, label.x + 2 * pad.x), std::max(b.min_size.y, label.y + 2 * pad.y)};
  const bool clicked = button(text, enabled, size);
  ImGui::PopStyleVar(b.own_disabled_look ? 3 : 2);
  ImGui::PopStyleColor(5);
  return clicked;
}

// Navy on white with a slate border, in both states.
ButtonLook outlined_look(ImVec2 min_size) {
  // The final false leaves DisabledAlpha alone, so a disabled outlined button is faded by the
  // toolkit.
  return {{fonts::Family::Regular, 14, NAVY}, WHITE, WHITE_HOVER, WHITE_PRESSED, SLATE, min_size, false};
}

}  // namespace

// ---- palette

ImU32 premultiplied(int r, int g, int b, int a) {
  // Turns channels already multiplied by alpha into the straight ones ImGui blends with: (25, 110,
  // 154, 191) gives (33, 147, 206, 191). Alpha 0 returns early, since it would be a division by
  // zero.
  if (a <= 0) return 0;
  // A channel larger than its alpha would come out above 255; the clamp catches that.
  const auto straight = [a](int c) { return clamp_byte(std::round(c * 255.0 / a)); };
  return rgba(straight(r), straight(g), straight(b), a);
}

// Replaces the alpha and keeps the colour bits. Without the clamp, a value above 255 would not fit
// the eight bits it is shifted into.
ImU32 with_alpha(ImU32 colour, int alpha) {
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(std::clamp(alpha, 0, 255)) << IM_COL32_A_SHIFT);
}

// ---- layout

void gap(float points) {
  // Moves the cursor without adding an item, so no item spacing is added to `points` and
  // last_rect() is unaffected.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->DC.CursorPos.y += points;
  // A gap at the end still counts towards the content's height.
  w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, w->DC.CursorPos.y - ImGui::GetStyle().ItemSpacing.y);
}

// The offset 0 means directly after the previous item. A negative distance would make the toolkit
// use its own item spacing.
void beside(float points) { ImGui::SameLine(0, points); }

// Floors to whole points: 301 available and a width of 100 give a shift of 100. Something wider
// than the space stays at the left.
void centre_next(float width) {
  const float free = ImGui::GetContentRegionAvail().x - width;
  if (free > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::floor(free / 2));
}

// Continues the current line and puts an item of the given width against the right edge of the
// content region, including one set by Narrow.
void at_right(float width) {
  ImGui::SameLine();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // In screen terms: an offset given to the toolkit would count from the start of the group the
  // line is in, not from where its content region starts.
  const float line_start = w->Pos.x - w->Scroll.x + w->DC.Indent.x + w->DC.ColumnsOffset.x;
  // An item wider than the line starts at the line's beginning instead of running out to the left.
  w->DC.CursorPos.x = std::max(line_start, ImGui::GetContentRegionMaxAbs().x - width);
  // Placed by hand: a taller item earlier on the line must not push this one's text down.
  w->DC.CurrLineTextBaseOffset = 0;
}

// top_ is relative to the window's scrolled content, while max_y_ is a screen position. Both are
// taken before any item of the row moves them.
Row::Row(float height)
    : top_(ImGui::GetCursorPosY()), height_(height), max_y_(ImGui::GetCurrentWindow()->DC.CursorMaxPos.y) {}

// Leaves the window as if the row had been one item of exactly height_, whatever its items did to
// the cursor.
Row::~Row() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Converts back to screen terms: a window at 100 scrolled by 30, with the row at 50 and 42 high,
  // ends at 162.
  const float bottom = w->Pos.y - w->Scroll.y + top_ + height_;
  // An item moved down to the middle would make the toolkit's line end below the row.
  w->DC.CursorPos.x = w->Pos.x - w->Scroll.x + w->DC.Indent.x + w->DC.ColumnsOffset.x;
  w->DC.CursorPos.y = bottom + ImGui::GetStyle().ItemSpacing.y;
  // Together with PrevLineSize below, this lets a SameLine after the row return to the row's top.
  w->DC.CursorPosPrevLine.y = bottom - height_;
  // Built from the extent before the row, so what its items added beyond the row's bottom does not
  // make the content taller.
  w->DC.CursorMaxPos.y = std::max(max_y_, bottom);
  w->DC.CurrLineSize.y = 0;
  w->DC.PrevLineSize.y = height_;
}

// A 34-point item in a 42-point row starts 4 points down. One taller than the row gets a negative
// offset and sticks out evenly above and below.
void Row::middle(float height) {
  ImGui::SetCursorPosY(top_ + std::floor((height_ - height) / 2));
  // Cleared so that the toolkit does not shift text down to match an earlier framed item on the
  // line.
  ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0;
}

// The first item must not call SameLine, which would put it beside whatever stood before the row.
// The height is set last, because SameLine resets the vertical position.
void Row::next(float height, float spacing) {
  if (!first_) ImGui::SameLine(0, spacing);
  first_ = false;
  middle(height);
}

// at_right takes the vertical position of the previous line, so middle has to follow it. Clearing
// first_ lets a later next() continue on this line.
void Row::right(float width, float height) {
  first_ = false;
  at_right(width);
  middle(height);
}

// `right` is a screen position, not a width. Both rectangles are changed because text wrapping
// reads the work area and the available width comes from the content region.
Narrow::Narrow(float right) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  work_ = w->WorkRect.Max.x;
  content_ = w->ContentRegionRect.Max.x;
  w->WorkRect.Max.x = right;
  w->ContentRegionRect.Max.x = right;
}

// Puts back the saved edges, so nested ones have to end in reverse order.
Narrow::~Narrow() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->WorkRect.Max.x = work_;
  w->ContentRegionRect.Max.x = content_;
}

// ---- text

void label(std::string_view text, Look look) { draw_text(text, look, true, Kind::Text); }

void label_line(std::string_view text, Look look) { draw_text(text, look, false, Kind::Text); }

// Measures without drawing and without touching the current font; a wrap_width of 0 means no
// wrapping.
ImVec2 measure(std::string_view text, Look look, float wrap_width) {
  ImFont* font = fonts::nearest(look.family, look.size);
  ImVec2 size = font->CalcTextSizeA(look.size, FLT_MAX, wrap_width, text.data(), text.data() + text.size());
  // Rounds up to whole points: 40.2 becomes 41, while 40.0 stays 40.
  size.x = std::floor(size.x + 0.99999f);  // as the toolkit rounds its own text sizes
  return size;
}

// Breaks the text into lines itself, since each line needs its own left offset. A width of 0 or
// less means the space that is left.
void label_centred(std::string_view text, Look look, float width) {
  fonts::Scope font_scope(look.family, look.size);
  ImFont* font = ImGui::GetFont();
  // The wrap function expects the size as a factor of the font's own size, not in points.
  const float scale = ImGui::GetFontSize() / font->FontSize;
  if (width <= 0) width = ImGui::GetContentRegionAvail().x;
  const float left = ImGui::GetCursorPosX();
  ImGui::PushStyleColor(ImGuiCol_Text, look.colour);
  // The group joins the lines into one item, so the record at the end covers the whole text.
  ImGui::BeginGroup();
  const char* p = text.data();
  const char* end = text.data() + text.size();
  // An empty text still places an item and so takes up a line's height.
  if (p == end) ImGui::TextUnformatted("");
  while (p < end) {
    const char* cut = font->CalcWordWrapPositionA(scale, p, end, width);
    if (cut == p) ++cut;  // a single glyph wider than the line still goes somewhere
    const char* line_end = cut;
    // The wrap position may lie behind a newline, so the first newline before it ends the line.
    // "ab\ncd" that fits as a whole is still drawn as "ab" and then "cd".
    if (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(cut - p))))
      line_end = nl, cut = nl + 1;
    while (line_end > p && line_end[-1] == ' ') --line_end;
    // Measured after the trailing spaces are dropped, as they would push the line off centre. A
    // line of 61 in a width of 200 starts 69 points in.
    const float w = ImGui::CalcTextSize(p, line_end).x;
    ImGui::SetCursorPosX(left + std::max(0.0f, std::floor((width - w) / 2)));
    ImGui::TextUnformatted(p, line_end);
    p = cut;
    while (p < end && *p == ' ') ++p;
  }
  ImGui::EndGroup();
  ImGui::PopStyleColor();
  record({Kind::Text, std::string(text), true, false, 0, {}, look.colour, last_rect()});
}

void heading(std::string_view text) { draw_text(text, {fonts::Family::Medium, 20, NAVY}, true, Kind::Heading); }

void muted(std::string_view text) { label(text, MUTED); }

// ---- buttons

bool primary(std::string_view text, bool enabled) {
  // The disabled look uses one fill for all three states, so nothing reacts under the pointer.
  const ButtonLook look = enabled ? ButtonLook{{fonts::Family::Medium, 15, NAVY}, ACCENT, ACCENT_HOVER,
                                               ACCENT_PRESSED, std::nullopt, {150, 42}}
                                  : ButtonLook{{fonts::Family::Medium, 15, GREY_TEXT}, LINE, LINE, LINE,
                                               std::nullopt, {150, 42}};
  return kit_button(text, enabled, look);
}

bool secondary(std::string_view text) { return kit_button(text, true, outlined_look({110, 34})); }

bool outlined(std::string_view text, bool enabled, ImVec2 min_size) {
  return kit_button(text, enabled, outlined_look(min_size));
}

// Repeats the font, minimum width and padding that secondary() gets from outlined_look and
// kit_button; they have to change together.
float secondary_width(std::string_view text) {
  return std::max(110.0f, measure(text, {fonts::Family::Regular, 14}).x + 2 * ImGui::GetStyle().FramePadding.x);
}

const ImVec2 SMALL_PADDING{7, 3};

// The padding is pushed before kit_button, which reads it from the style for its size. The minimum
// of {0, 0} lets the button shrink to its label.
bool small(std::string_view text, bool enabled) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, SMALL_PADDING);
  const bool clicked = kit_button(text, enabled,
                                  {{fonts::Family::Regular, fonts::DEFAULT_SIZE, enabled ? NAVY : GREY_TEXT},
                                   rgb(241, 243, 247), rgb(229, 233, 241), rgb(218, 223, 233), LINE, {0, 0}});
  ImGui::PopStyleVar();
  return clicked;
}

// Measures with the default Look, which has to match the font small() draws with for the size to
// be right.
ImVec2 small_size(std::string_view text) {
  const ImVec2 t = measure(text, {});
  return {t.x + 2 * SMALL_PADDING.x, t.y + 2 * SMALL_PADDING.y};
}

// ---- tags and notices

Premultiplied pill_tint(ImU32 colour) {
  // Takes 14 percent of a channel, rounded, to go with alpha 36, about 14 percent of 255. A
  // channel of 201 gives 28, which premultiplied() turns back into 198, close to the full colour.
  const auto part = [colour](int shift) {
    return clamp_byte(std::floor(static_cast<double>((colour >> shift) & 0xFF) * 0.14 + 0.5));
  };
  return {part(IM_COL32_R_SHIFT), part(IM_COL32_G_SHIFT), part(IM_COL32_B_SHIFT), 36};
}

// The margins are 8 points left and right and 3 above and below. pill() adds the same amounts
// itself, so both have to change together.
ImVec2 pill_size(std::string_view text) {
  const ImVec2 t = measure(text, {fonts::Family::Medium, 12});
  return {t.x + 16, t.y + 6};
}

void pill(std::string_view text, ImU32 colour) {
  const Look look{fonts::Family::Medium, 12, colour};
  const ImVec2 t = measure(text, look);
  const ImVec2 size{t.x + 16, t.y + 6};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The only layout item of the pill; the drawing below adds none, so last_rect() at the end still
  // gives this area.
  ImGui::Dummy(size);
  const Premultiplied tint = pill_tint(colour);
  canvas()->AddRectFilled(at, at + size, premultiplied(tint.r, tint.g, tint.b, tint.a), 10);
  canvas()->AddText(fonts::nearest(look.family, look.size), look.size, at + ImVec2{8, 3}, colour, text.data(),
                    text.data() + text.size());
  record({Kind::Pill, std::string(text), true, false, 0, {}, colour, last_rect()});
}

ImU32 level_colour(devices::NoticeLevel level) {
  switch (level) {
    case devices::NoticeLevel::Info: return BLUE;
    case devices::NoticeLevel::Warning: return AMBER;
    case devices::NoticeLevel::Blocking: return RED;
  }
  // Reached only by a value outside the named levels, which is then shown like Info.
  return BLUE;
}

void notice_row(devices::NoticeLevel level, std::string_view text) {
  // Used for the font and for the offset below: (16 - 13.5) / 2 moves the text down by 1.25
  // points.
  constexpr float TEXT_SIZE = 13.5f;
  // Joins dot and text into one item, so the recorded area covers both.
  ImGui::BeginGroup();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({10, 16});
  canvas()->AddCircleFilled(at + ImVec2{5, 8}, 4.5f, level_colour(level), 16);
  beside(ImGui::GetStyle().ItemSpacing.x);
  // The first line's middle level with the dot's.
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, at.y + (16 - TEXT_SIZE) / 2});
  {
    fonts::Scope font(fonts::Family::Regular, TEXT_SIZE);
    ImGui::PushStyleColor(ImGuiCol_Text, INK);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  record({Kind::Notice, std::string(text), true, false, static_cast<int>(level), {}, level_colour(level),
          last_rect()});
}

// ---- frames

Framed::Framed(const FrameLook& look, float width)
    : look_(look), origin_(ImGui::GetCursorScreenPos()), width_(width > 0 ? width : ImGui::GetContentRegionAvail().x) {
  // Content first on the upper channel, the frame under it once its height is known.
  splitter_.Split(canvas(), 2);
  // The content is drawn on channel 1 so that the destructor can still paint the background
  // beneath it on channel 0.
  splitter_.SetCurrentChannel(canvas(), 1);
  // The outer group stands for the whole frame; the inner one, begun after the padding, measures
  // the content alone.
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(origin_ + ImVec2{look_.left, look_.top});
  ImGui::BeginGroup();
  // Content ends before the right padding: an origin at 100, a width of 300 and a padding of 16
  // give an edge at 384.
  narrow_.emplace(origin_.x + width_ - look_.right);
}

// Undoes the constructor in reverse, then paints.
Framed::~Framed() {
  narrow_.reset();
  ImGui::EndGroup();
  // Reads the inner group just ended, so no other item may come in between.
  const float bottom = ImGui::GetItemRectMax().y + look_.bottom;
  ImGui::SetCursorScreenPos(origin_);
  // Claims the full area including the padding, which makes the outer group, and so last_rect()
  // afterwards, the whole card. The click area of a method card depends on it.
  ImGui::Dummy({width_, bottom - origin_.y});
  ImGui::EndGroup();
  splitter_.SetCurrentChannel(canvas(), 0);
  const ImVec2 end{origin_.x + width_, bottom};
  canvas()->AddRectFilled(origin_, end, look_.fill, look_.rounding);
  if (look_.border_width > 0) canvas()->AddRect(origin_, end, look_.border, look_.rounding, 0, look_.border_width);
  // Has to come last: it joins the channels back into the window's list in the order background,
  // then content.
  splitter_.Merge(canvas());
}

// ---- pictures

void device_icon(std::optional<DeviceKind> kind, float h) {
  // The place is 8 points wider than the body, which leaves room for the wider folder: at h = 54
  // the body is 30.24 wide, the folder about 33.3 and the place 38.24.
  const float w = 0.56f * h;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({w + 8, h});
  const float cx = at.x + (w + 8) / 2, cy = at.y + h / 2;
  ImDrawList* dl = canvas();
  const ImVec2 b0{cx - w / 2, cy - h / 2}, b1{cx + w / 2, cy + h / 2};
  // No device yet: an outline with a question mark. Returning here also guards the dereferences of
  // `kind` below.
  if (!kind) {
    dl->AddRect(b0, b1, LINE, 7, 0, 1.5f);
    const float size = 0.35f * h;
    ImFont* font = fonts::nearest(fonts::Family::Regular, size);
    const ImVec2 q = font->CalcTextSizeA(size, FLT_MAX, 0, "?");
    dl->AddText(font, size, {cx - q.x / 2, cy - q.y / 2}, LINE, "?");
    return;
  }
  if (*kind == DeviceKind::Folder) {
    const ImVec2 f0{cx - 0.55f * w, cy - 0.31f * h}, f1{cx + 0.55f * w, cy + 0.31f * h};
    dl->AddRectFilled({f0.x, f0.y - 5}, {f0.x + 0.5f * w, f0.y + 3}, ACCENT, 2);
    dl->AddRectFilled(f0, f1, ACCENT, 3);
    return;
  }
  dl->AddRectFilled(b0, b1, *kind == DeviceKind::Ios ? INK : NAVY, 7);
  // Both colours are given already multiplied by their alpha; 216 at alpha 217, for example, is
  // drawn as 254.
  const ImU32 screen = *kind == DeviceKind::Wpd ? premultiplied(25, 110, 154, 191) : premultiplied(216, 162, 0, 217);
  dl->AddRectFilled(b0 + ImVec2{3, 6}, b1 - ImVec2{3, 6}, screen, 2);
}

// phone_picture takes its own width from here, so a layout that reserves this width matches the
// picture.
float phone_picture_width(float h) { return std::round(h / 2); }

void phone_picture(std::optional<DeviceKind> kind, float h) {
  const float W = phone_picture_width(h);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy({W, h});
  const ImVec2 p1{p0.x + W, p0.y + h};
  const float cx = p0.x + W / 2, cy = p0.y + h / 2;
  // The corner radius is cut to whole points: h = 120 gives W = 60 and a radius of 6.
  const float r = static_cast<float>(clamp_byte(std::floor(0.11 * W)));
  ImDrawList* dl = canvas();

  // An absent kind equals no value, so this comparison is valid before the check for absence
  // further down.
  if (kind == DeviceKind::Folder) {
    const ImVec2 f0{cx - 0.6f * W, cy - 0.425f * W}, f1{cx + 0.6f * W, cy + 0.425f * W};
    // The folder is wider than its place; beside a margin it must not be cut off.
    const ImVec2 c0 = dl->GetClipRectMin(), c1 = dl->GetClipRectMax();
    // The false stops the toolkit from intersecting with the present clip area, which would undo
    // the widening. At W = 60 the folder is 72 wide and reaches 6 points out on each side; the
    // vertical limits stay.
    dl->PushClipRect({std::min(c0.x, f0.x), c0.y}, {std::max(c1.x, f1.x), c1.y}, false);
    dl->AddRectFilled({f0.x, f0.y - 0.12f * W}, {f0.x + 0.55f * W, f0.y + 0.08f * W}, ACCENT, 3);
    dl->AddRectFilled(f0, f1, ACCENT, 4);
    dl->PopClipRect();
    return;
  }
  if (!kind) {
    // The inset of 1 keeps the 2-point stroke inside the reserved place.
    dl->AddRect(p0 + ImVec2{1, 1}, p1 - ImVec2{1, 1}, LINE, r, 0, 2.0f);
    dl->AddRect({p0.x + 0.07f * W, p0.y + 0.09f * h}, {p1.x - 0.07f * W, p1.y - 0.13f * h}, LINE, 2, 0, 1.0f);
    return;
  }
  const bool iphone = *kind == DeviceKind::Ios;
  const ImU32 body = iphone ? IPHONE_BODY : PHONE_BODY;
  // Painted from back to front: body, bezel, screen, reflection, then the details.
  dl->AddRectFilled(p0, p1, body, r);
  const float inset = 0.025f * W;
  // The inner corners are 2 points tighter than the body's and never negative.
  dl->AddRectFilled(p0 + ImVec2{inset, inset}, p1 - ImVec2{inset, inset}, BEZEL, r < 2 ? 0 : r - 2);
  const ImVec2 s0{p0.x + 0.05f * W, p0.y + 0.075f * h}, s1{p1.x - 0.05f * W, p1.y - 0.13f * h};
  dl->AddRectFilled(s0, s1, SCREEN, 1);
  dl->AddTriangleFilled(s0, {s0.x + 0.78f * (s1.x - s0.x), s0.y}, {s0.x, s1.y - 0.08f * (s1.y - s0.y)}, REFLECTION);
  const float ear_y = p0.y + 0.04f * h;
  // The stroke grows with the picture only above h = 187.5; below that it stays 1.5 points wide.
  dl->AddLine({cx - 0.11f * W, ear_y}, {cx + 0.11f * W, ear_y}, body, std::max(1.5f, 0.008f * h));
  const ImVec2 control{cx, p1.y - 0.065f * h};
  if (iphone) {
    dl->AddCircle(control, 0.03f * h, HOME_BUTTON, 24, 1.5f);
  } else {
    const ImVec2 half{0.08f * W, 0.02f * h};
    dl->AddRect(control - half, control + half, PHONE_CONTROL, 2, 0, 1.5f);
  }
}

// ---- activity

void spinner(float size, ImU32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({size, size});
  // Leaves room for the 2-point stroke: at size 20 the radius is 8.5 and the outer edge lies at
  // 9.5 of 10.
  const float radius = size / 2 - 1.5f;
  const ImVec2 centre = at + ImVec2{size / 2, size / 2};
  // The angle comes from the clock alone, 5 radians a second or a turn in about 1.26 seconds, so
  // no state is kept between frames.
  const float start = static_cast<float>(ImGui::GetTime() * 5.0);
  ImDrawList* dl = canvas();
  dl->PathArcTo(centre, radius, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  dl->PathStroke(colour, 0, 2.0f);
}

// An absent fraction means the extent is unknown and shows the moving segment instead of a filled
// part.
void progress_bar(std::optional<float> fraction, float height, ImU32 fill, float rounding, float width) {
  if (width <= 0) width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({width, height});
  std::string shown;
  if (fraction) {
    char buf[16];
    // Records the value as given, before the clamp: 1.5 is recorded as "1.50" while the bar is
    // drawn full.
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(*fraction));
    shown = buf;
  }
  record({Kind::Progress, "", true, false, 0, shown, fill, last_rect()});
  ImDrawList* dl = canvas();
  dl->AddRectFilled(at, at + ImVec2{width, height}, LINE, rounding);
  if (fraction) {
    const float f = std::clamp(*fraction, 0.0f, 1.0f);
    // A small share is widened so that both rounded ends fit: 1 percent of 200 points with a
    // rounding of 4 is drawn 8 wide, not 2. Zero draws nothing.
    if (f > 0) dl->AddRectFilled(at, at + ImVec2{std::max(width * f, 2 * rounding), height}, fill, rounding);
    return;
  }
  // A third of the bar runs back and forth once every two seconds.
  const float segment = width / 3;
  const double phase = std::fmod(ImGui::GetTime(), 2.0);
  // The phase rises to 1 and falls back. With a width of 300 and a segment of 100, x is 100 at 0.5
  // seconds, 200 at 1 and 100 again at 1.5.
  const float x = static_cast<float>((phase < 1 ? phase : 2 - phase) * (width - segment));
  dl->AddRectFilled({at.x + x, at.y}, {at.x + x + segment, at.y + height}, fill, rounding);
}

}  // namespace velunor::ui::parts
