#pragma once
// Thin wrappers around the toolkit's labels, buttons and fields that every page draws through.
// When a Recorder is attached to the current GUI context they also note what was drawn (kind,
// visible text, enabled state), and they answer the clicks and typing that a test queued, so a
// page can be tested by a frame pass without a window. Without a recorder they cost one lookup.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

struct ImGuiContext;

namespace velunor::ui::parts {

enum class Kind : std::uint8_t {
  Text, Button, Link, Checkbox, Radio, Input, Notice, Pill, Heading, Progress,
  Area,    // a clickable region drawn over other items (a backup row)
  Choice,  // a drop-down list: its closed text
  Option,  // one entry of the drop-down list before it, drawn or not; `on` when it is the marked one
  Image,   // a picture from a texture
};

// Where an item was drawn, in screen points.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  ImVec2 centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
};

struct Item {
  Kind kind = Kind::Text;
  std::string text;     // the visible text: a label without its "##id" part, or the shown text;
                        // a label with nothing visible keeps its "##id", so a test can name it
  bool enabled = true;  // buttons, links and fields; false while drawn disabled
  bool on = false;      // checkbox ticked, radio selected
  int level = 0;        // notices: the notice level's number
  std::string value;    // fields: the text after this frame; bars: the fraction ("0.40"), empty when moving
  ImU32 colour = 0;     // the text's colour; a pill's colour
  Rect rect;            // the item's rectangle

  // What was drawn; its colour and place are read separately.
  bool operator==(const Item& o) const {
    return kind == o.kind && text == o.text && enabled == o.enabled && on == o.on && level == o.level &&
           value == o.value;
  }
};

// Records the frames of the GUI context that is current at construction. One per context.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Forgets the last frame's items; queued clicks and typing stay until a widget takes them.
  void begin_frame();
  const std::vector<Item>& items() const { return items_; }

  // The `nth` widget (0 = first, in drawing order) of a later frame whose visible label is
  // `label` reports one click, if it is enabled then; a disabled one leaves the click queued.
  void click(std::string label, int nth = 0);
  // The field labelled `label` of a later frame takes `text` as its whole value, once.
  void type(std::string label, std::string text);
  // Whether a queued click or typing is still waiting for its widget.
  bool pending() const { return !clicks_.empty() || !typing_.empty(); }

  // For the widgets.
  void add(Item item);
  bool take_click(std::string_view label, bool enabled);
  bool take_typing(std::string_view label, std::string& value);

 private:
  struct Click {
    std::string label;
    int nth;
  };
  ImGuiContext* context_;
  std::vector<Item> items_;
  std::vector<Click> clicks_;
  std::vector<std::pair<std::string, std::string>> typing_;
};

// The recorder of the current context, or null.
Recorder* recorder();
// Notes an item drawn by a widget of its own (a notice row, a pill); nothing without a recorder.
void record(Item item);

// The last item's rectangle.
Rect last_rect();

// The part of a toolkit label before "##".
std::string_view visible(std::string_view label);
// What the recorder notes for a label: its visible part, or the whole "##id" when nothing shows.
std::string_view recorded(std::string_view label);
// Whether a widget drawn by hand (after noting it with `record`) was clicked: `real` from the
// toolkit's input, or a click a test queued for `label`; a disabled one takes neither.
bool clicked(bool real, std::string_view label, bool enabled = true);

// Labels.
void text(std::string_view text);
void text_wrapped(std::string_view text);
void text_coloured(std::string_view text, ImU32 colour);

// Buttons: a disabled one is drawn greyed and never reports a click. `size` 0 fits the label.
bool button(std::string_view label, bool enabled = true, ImVec2 size = {0, 0});
bool small_button(std::string_view label, bool enabled = true);
// A text that acts as a link, in the theme's hyperlink colour unless another is given.
bool link(std::string_view label, bool enabled = true, std::optional<ImU32> colour = std::nullopt);
// A disabled box is drawn faded and never changes.
bool checkbox(std::string_view label, bool& value, bool enabled = true);
bool radio(std::string_view label, bool active);
// A one-line text field; `secret` hides what is typed.
bool input(std::string_view label, std::string& value, bool secret = false);
// The same `width` points wide and without the toolkit's label beside it (the page draws its own
// above); `name` identifies it and is what the recorder notes.
bool field(std::string_view name, std::string& value, float width, bool secret = false);
// A region of `size` that reacts to clicks and shows a pointing hand while hovered; what is drawn
// over it afterwards is its content. `label` names it (the part before "##" is noted).
bool area(std::string_view label, ImVec2 size);
// A drop-down list `width` wide showing `shown` while closed; gives the index of the entry chosen
// in this frame. Entries are noted after the list itself, drawn or not, so that a test can choose
// one with a click on its text.
std::optional<std::size_t> choice(std::string_view id, std::string_view shown, const std::vector<std::string>& entries,
                                  std::optional<std::size_t> marked, float width);
// A texture's picture of `size` points.
void image(ImTextureID texture, ImVec2 size);

// Keys that pages react to, as the window's platform layer numbers them.
enum class Key : int { F5 = 294 };  // GLFW's key codes
bool pressed(Key key);

}  // namespace velunor::ui::parts
